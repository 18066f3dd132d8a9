#pragma once
// Start at login through the per-user Run key: a value named after the program whose data is the
// command line that the system runs when the user signs in.
#include "platform/autostart.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::platform {

inline constexpr const wchar_t* kRunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValueName = L"Quorvan Desktop";

// The executable in quotes, then each argument quoted as the C runtime splits them.
std::wstring run_key_command(const std::filesystem::path& executable, const std::vector<std::string>& args);

// The value `value_name` below HKEY_CURRENT_USER\`key_path`, holding `command` when enabled.
std::unique_ptr<Autostart> make_run_key_autostart(std::wstring key_path, std::wstring value_name, std::wstring command);

}  // namespace quorvan::platform

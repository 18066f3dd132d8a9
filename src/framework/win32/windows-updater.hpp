#pragma once
// The signed self-update on Windows, put together: WinHTTP, the NSIS setup program started in
// passive mode, and the platform keys "windows-x86_64-<kind>" then "windows-x86_64", where the
// kind is the one the installer wrote beside the installed program.
#include "framework/updater.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::framework {

struct WindowsUpdaterInputs {
  std::vector<std::string> endpoints;
  std::string public_key;
  support::SemVer running_version;
  std::string version_text;  // for the user-agent
  // Trusted certificate authorities in place of the system's (tests only).
  std::optional<std::string> ca_file;
};

// The updater; `on_started` runs once the installer runs (the application's clean-up and the
// exit with code 0).
[[nodiscard]] Result<std::shared_ptr<Updater>> make_windows_updater(WindowsUpdaterInputs inputs,
                                                                    std::function<void()> on_started);

}  // namespace quorvan::framework

#pragma once
// Start at login on Linux: an XDG autostart desktop entry.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/data-root.hpp"

namespace quorvan::platform {

inline constexpr std::string_view kAutostartEntryName = "app.quorvan.desktop.desktop";

// $XDG_CONFIG_HOME/autostart/app.quorvan.desktop.desktop (XDG_CONFIG_HOME when set, absolute and
// valid, else ~/.config).
[[nodiscard]] Result<std::filesystem::path> autostart_entry_file(const Environment& env);

// The Exec value exactly as written in the file: the executable always quoted, each argument
// quoted when it needs it, then the value escaped as a desktop-entry string ("\\" for a backslash)
// and "%" doubled so that no field code is seen.
std::string desktop_exec_value(const std::filesystem::path& executable, std::span<const std::string> args);

// The whole desktop entry file.
std::string autostart_entry_text(const std::filesystem::path& executable, std::span<const std::string> args);

struct AutostartTarget {
  std::filesystem::path entry_file;
  std::filesystem::path executable;
};

class AutostartEntry final : public Autostart {
 public:
  // `target` is asked at every call, so a changed environment or executable is honoured.
  AutostartEntry(std::function<Result<AutostartTarget>()> target, std::vector<std::string> args);

  // Writes the entry beside its final place and renames it over, so a session starting meanwhile
  // sees the old entry or the new one.
  [[nodiscard]] Status enable() override;
  // Removes the entry; an entry that is not there is already disabled.
  [[nodiscard]] Status disable() override;
  // The entry exists and is not switched off (Hidden=true or X-GNOME-Autostart-enabled=false).
  [[nodiscard]] Result<bool> is_enabled() override;

 private:
  std::function<Result<AutostartTarget>()> target_;
  std::vector<std::string> args_;
};

}  // namespace quorvan::platform

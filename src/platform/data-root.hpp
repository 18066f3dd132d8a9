#pragma once
// Where the shell keeps its files: the data root it shares with the agent (start-failure records,
// the page's gallery and chat media) and the application's own local data folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvan::platform {

// An environment variable's raw bytes, or none when it is not set. Injected so that the rules can
// be exercised with any environment, including values that are not valid text.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The running process's own environment.
Environment process_environment();

// The Windows rule, joined with backslashes: LOCALAPPDATA\Quorvan when LOCALAPPDATA is set, valid
// Unicode and not empty; else <USERPROFILE>\AppData\Local\Quorvan (HOME in place of USERPROFILE
// only when USERPROFILE is unset or not valid Unicode) when that value is not empty; else none.
std::optional<std::string> windows_data_root(const Environment& env);

// The Linux rule: $XDG_DATA_HOME/Quorvan when XDG_DATA_HOME is set, valid UTF-8, absolute and not
// empty; else $HOME/.local/share/Quorvan when HOME is set and not empty; else none.
std::optional<std::filesystem::path> linux_data_root(const Environment& env);

// The XDG data home: XDG_DATA_HOME when set, valid UTF-8, absolute and not empty; else
// $HOME/.local/share when HOME is set and not empty.
[[nodiscard]] Result<std::filesystem::path> linux_data_home(const Environment& env);

// The application local data folder on Linux: the same data home joined with the application
// identifier (e.g. "app.quorvan.desktop").
[[nodiscard]] Result<std::filesystem::path> linux_app_local_data_dir(const Environment& env,
                                                                     std::string_view identifier);

// The running system's data root (the Linux rule on Linux).
std::optional<std::filesystem::path> data_root();

}  // namespace quorvan::platform

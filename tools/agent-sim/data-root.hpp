#pragma once
// Where the agent's files live: the data root shared with the shell.
#include <filesystem>
#include <optional>
#include <string_view>

#include "options.hpp"

namespace quorvan::agent_sim {

bool valid_utf8(std::string_view text);

// Linux: $XDG_DATA_HOME/Quorvan when that is set, valid UTF-8 and not empty; else
// $HOME/.local/share/Quorvan when HOME is set and not empty; else none.
// Windows: the shell's rule, LOCALAPPDATA\Quorvan when that is set, valid UTF-8 and not empty;
// else <USERPROFILE, or HOME when USERPROFILE is unset or not UTF-8>\AppData\Local\Quorvan when
// that is not empty; else none.
std::optional<std::filesystem::path> data_root(EnvLookup env);

}  // namespace quorvan::agent_sim

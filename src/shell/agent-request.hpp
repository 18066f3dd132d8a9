#pragma once
// One page request to the agent, with the single forced restart it may cause.
#include "agent/shell.hpp"
#include "framework/app-handle.hpp"
#include "runtime/runtime.hpp"
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace quorvan::shell {

// Sends `cmd` with `args` to the current agent (starting one when there is none). When the
// outcome is exactly "the agent is not running", whoever produced it, forces one new agent and
// sends once more; that outcome is final. A start failure is returned unchanged.
[[nodiscard]] runtime::Task<Result<nlohmann::json>> request_with_restart(framework::AppHandle app, agent::Shell& shell,
                                                                         std::string cmd, nlohmann::json args);

// The page command: `args` absent (null) counts as {}; anything else is passed on unchanged.
[[nodiscard]] runtime::Task<Result<nlohmann::json>> agent_request(framework::AppHandle app, agent::Shell& shell,
                                                                  std::string cmd, nlohmann::json args);

}  // namespace quorvan::shell

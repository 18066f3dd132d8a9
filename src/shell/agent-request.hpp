#pragma once
// One page request to the agent, with the single forced restart it may cause.
#include "agent/shell.hpp"
#include "framework/app-handle.hpp"
#include "framework/invocation.hpp"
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

// The page command without a task where it can: with an agent in the slot and the slot free, the
// request line is written on the caller's thread (the UI thread) and the reply answers
// `responder` on the thread of the agent's reader (the UI thread where the reader runs on the
// event loop). Starting an agent, and the forced restart, go through the runtime as in
// agent_request; the outcomes are the same.
void start_agent_request(framework::AppHandle app, agent::Shell& shell, std::string cmd, nlohmann::json args,
                         framework::Responder responder);

}  // namespace quorvan::shell

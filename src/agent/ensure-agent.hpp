#pragma once
// The only way the rest of the shell obtains an agent: the one in the `Shell` slot, or a newly
// started `quorvan-agent serve` process.
#include "agent/agent.hpp"
#include "agent/shell.hpp"
#include "agent/spawn-agent.hpp"
#include "framework/app-handle.hpp"

#include <memory>

namespace quorvan::agent {

// Returns the slot's agent, or starts one when the slot is empty or `force` is set; a started
// agent goes into the slot. Holds the slot lock for the whole check and start.
//
// `failed` names the agent a forced caller saw fail. When the slot no longer holds it, another
// caller has already replaced it, and that agent is returned instead of a further one: requests
// that fail together start one new process between them, and two agents never run side by side
// against the same folders.
//
// Once the shell is quitting nothing is started: a forced call, or any call while the slot is
// empty, fails with "the agent is not running".
//
// A start the system refuses fails with "cannot start the sync agent: <text> (os error N)" and
// leaves the two start-failure records; a process without a pipe fails with "no stdin" or
// "no stdout". The slot is left as it was on every failure.
[[nodiscard]] runtime::Task<Result<std::shared_ptr<Agent>>> ensure_agent(framework::AppHandle app, Shell& shell,
                                                                         bool force,
                                                                         std::shared_ptr<Agent> failed = nullptr);

// Without waiting, for a caller on the UI thread: the slot's agent when the slot lock is free (nobody
// checks, starts or stops an agent just now) and the slot holds one, as an unforced ensure_agent
// would return it; otherwise nullptr, and the caller goes the way of ensure_agent.
std::shared_ptr<Agent> current_agent_now(Shell& shell);

}  // namespace quorvan::agent

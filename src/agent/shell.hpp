#pragma once
// The shell's managed state: the agent slot. Empty until the first agent starts and never emptied
// afterwards; whoever checks, starts or stops the agent holds `lock` for the whole step.
#include "agent/agent-launch.hpp"
#include "runtime/async-mutex.hpp"

#include <memory>
#include <optional>

namespace quorvan::agent {

class Agent;

struct Shell {
  Shell() = default;
  explicit Shell(AgentLaunch how) : launch(std::move(how)) {}

  runtime::AsyncMutex lock;
  // Read and written only while `lock` is held.
  std::optional<std::shared_ptr<Agent>> agent;
  // Set once the program has begun to quit: from then on no agent is started. Read and written
  // only while `lock` is held.
  bool quitting = false;
  // How agents are started; fixed when the state is made.
  const AgentLaunch launch{};
};

}  // namespace quorvan::agent

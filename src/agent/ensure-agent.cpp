#include "agent/ensure-agent.hpp"

#include "agent/protocol.hpp"
#include "platform/data-root.hpp"

namespace quorvan::agent {

runtime::Task<Result<std::shared_ptr<Agent>>> ensure_agent(framework::AppHandle app, Shell& shell, bool force,
                                                           std::shared_ptr<Agent> failed) {
  runtime::AsyncMutex::Guard held = co_await shell.lock.lock();
  if (shell.quitting) {
    // The agent being stopped is still handed out unforced; its requests fail as it ends.
    if (shell.agent && !force) co_return *shell.agent;
    co_return fail(std::string(kAgentNotRunning));
  }
  if (shell.agent) {
    if (!force) co_return *shell.agent;
    if (failed && *shell.agent != failed) co_return *shell.agent;
  }

  auto started = spawn_agent(app, shell.launch);
  if (!started) {
    // A process that came without a pipe was started after all: nothing to record.
    if (started.error().kind == StartError::Kind::system) {
      record_start_failure(shell.launch.data_root ? shell.launch.data_root() : platform::data_root(),
                           started.error().os);
    }
    co_return fail(start_failure_text(started.error()));
  }
  shell.agent = *started;
  co_return std::move(*started);
}

std::shared_ptr<Agent> current_agent_now(Shell& shell) {
  std::optional<runtime::AsyncMutex::Guard> held = shell.lock.try_lock();
  if (!held || !shell.agent) return nullptr;
  return *shell.agent;
}

}  // namespace quorvan::agent

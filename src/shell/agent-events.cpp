#include "shell/agent-events.hpp"

#include "agent/agent-launch.hpp"

namespace quorvan::shell {

void on_agent_event(framework::AppHandle app, const nlohmann::json& event) {
  (void)app.emit(agent::kAgentEventName, event);
}

}  // namespace quorvan::shell

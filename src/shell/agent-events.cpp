#include "shell/agent-events.hpp"


namespace quorvan::shell {

void on_agent_event(framework::AppHandle app, const nlohmann::json& event) {
  (void)app.emit(agent::kAgentEventName, event);
}

agent::AgentLaunch shell_agent_launch() {
  agent::AgentLaunch launch;
  launch.on_event = on_agent_event;
  return launch;
}

}  // namespace quorvan::shell

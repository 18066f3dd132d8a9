#include "shell/agent-events.hpp"

#include "shell/chat-notification.hpp"

namespace quorvan::shell {

void on_agent_event(const framework::AppHandle& app, const nlohmann::json& event) {
  notify_chat_if_wanted(app, event);
  // Every event reaches the page unchanged, also one that raised a notification. Emitting fails
  // only for a malformed event name, and this one is fixed.
  (void)app.emit(agent::kAgentEventName, event);
}

agent::AgentLaunch shell_agent_launch() {
  agent::AgentLaunch launch;
  launch.on_event = on_agent_event;
  return launch;
}

}  // namespace quorvan::shell

#pragma once
// What the shell does with each event an agent process reports.
#include "agent/agent-launch.hpp"
#include "framework/app-handle.hpp"

#include <nlohmann/json.hpp>

namespace quorvan::shell {

// Decides on a chat notification for a "chat.new" event (see chat-notification.hpp), then hands
// the whole event object, of whatever kind, to the page as `agent-event`; a failure to emit is
// dropped. Runs on the agent reader's task, one event at a time; never waits.
void on_agent_event(const framework::AppHandle& app, const nlohmann::json& event);

// How the program starts its agents: the default launch, with every event going to
// on_agent_event.
agent::AgentLaunch shell_agent_launch();

}  // namespace quorvan::shell

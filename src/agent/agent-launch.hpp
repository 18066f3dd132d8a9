#pragma once
// How the shell starts its agent processes. The program uses the defaults; tests point the shell
// at another executable or data root.
#include "framework/app-handle.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>

namespace quorvan::agent {

// Receives one agent event with the application handle of the process that wrote it.
using AgentEventHandler = std::function<void(framework::AppHandle, const nlohmann::json&)>;

struct AgentLaunch {
  // Empty: `quorvan-agent` in the folder of the shell's own executable.
  std::filesystem::path executable;
  // Where start failures are recorded. Unset: the platform's data root.
  std::function<std::optional<std::filesystem::path>()> data_root;
  // Every event of every agent process. Unset: the event goes to the page as `agent-event`.
  AgentEventHandler on_event;
};

inline constexpr std::string_view kAgentProgramName = "quorvan-agent";
inline constexpr std::string_view kAgentEventName = "agent-event";
inline constexpr std::string_view kAgentExitedName = "agent-exited";

}  // namespace quorvan::agent

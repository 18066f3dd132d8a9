#pragma once
// Starting one agent process and wiring up its connection, reader and exit watcher.
#include "agent/agent-launch.hpp"
#include "agent/agent.hpp"
#include "agent/start-failure.hpp"
#include "framework/app-handle.hpp"
#include "support/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace quorvan::agent {

// `quorvan-agent` in `own_dir`, or the bare name (looked up in PATH) when the folder is unknown.
std::filesystem::path agent_program_path(const std::optional<std::filesystem::path>& own_dir);

// Starts one agent process with `program serve` and wires it up: its event callback, its reader
// and its exit watcher. Runs under the slot lock, inside ensure_agent.
Expected<std::shared_ptr<Agent>, StartError> spawn_agent(const framework::AppHandle& app, const AgentLaunch& launch);

}  // namespace quorvan::agent

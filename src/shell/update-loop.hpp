#pragma once
// The background task that keeps the program up to date without asking the user: at once and
// then an hour after each cycle, it asks the release server for a newer signed release; when one
// is offered it stops the agent, and the updater downloads, verifies and starts the installer,
// which ends the process. Every failure is dropped and the next cycle comes an hour later.
//
// The loop reaches the world only through UpdateLoopEnv, so tests can run it in virtual time.
#include "framework/app-handle.hpp"
#include "framework/updater.hpp"
#include "runtime/runtime.hpp"
#include "support/result.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace quorvan::agent {
class Agent;
struct Shell;
}  // namespace quorvan::agent

namespace quorvan::shell {

struct UpdateLoopEnv {
  using Clock = std::chrono::steady_clock;

  // Builds an updater from the configured settings.
  std::function<Result<std::shared_ptr<framework::Updater>>()> build_updater;
  // The agent slot, locked only while the agent is stopped.
  agent::Shell* shell = nullptr;
  // Sends the agent its quit line.
  std::function<runtime::Task<void>(std::shared_ptr<agent::Agent>)> stop_agent;
  // Pauses the loop; false means the wait was cancelled (the program is ending), and the loop
  // then ends.
  std::function<runtime::Task<bool>(Clock::duration)> sleep;
};

inline constexpr std::chrono::seconds kUpdateInterval{3600};
inline constexpr std::chrono::seconds kAgentStopPause{3};

// Runs until a sleep of the environment is cancelled. Every member of env must be set.
runtime::Task<void> run_update_loop(UpdateLoopEnv env);

// The program's loop: the registered updater plug-in, the Shell slot, the runtime's timers.
runtime::Task<void> update_loop(framework::AppHandle app);

}  // namespace quorvan::shell

#pragma once
// The background task that starts the agent when the program starts and then, every 30 s, tells
// it about wake-ups (a gap between ticks), changes between mains and battery power, and once an
// hour that it may sweep. It never talks to the page, never forces an agent restart and drops
// every reply.
//
// The loop reaches the world only through PowerLoopEnv, so tests can run it in virtual time.
#include "platform/boot-clock.hpp"
#include "runtime/runtime.hpp"
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvan::agent {
class Agent;
}

namespace quorvan::shell {

// One agent as the loop sees it: opaque, only handed back to PowerLoopEnv::send. Holding it keeps
// the agent alive for the rest of the tick, so a tick talks to the agent its own check returned.
using PowerLoopAgent = std::shared_ptr<void>;

struct PowerLoopEnv {
  // Counts the time the computer was suspended, so the gap across a suspend shows as a wake-up.
  using Clock = platform::BootClock;

  // Makes sure an agent is there (never forced).
  std::function<runtime::Task<Result<PowerLoopAgent>>()> ensure_agent;
  // Sends one request and waits for its reply, however long that takes.
  std::function<runtime::Task<Result<nlohmann::json>>(PowerLoopAgent, std::string cmd, nlohmann::json args)> send;
  // The boot clock.
  std::function<Clock::time_point()> now;
  // Pauses the loop; false means the wait was cancelled, and the loop then ends.
  std::function<runtime::Task<bool>(Clock::duration)> sleep;
  // The AC line status byte: 0 battery, 1 mains, 255 unknown; a failure skips the power step.
  std::function<Result<std::uint8_t>()> read_power;
};

inline constexpr std::chrono::seconds kPowerLoopTick{30};
// A gap longer than this since the last tick means the computer was paused (suspended).
inline constexpr std::chrono::seconds kWakeGap{100};
inline constexpr std::chrono::seconds kSweepInterval{3600};

// Runs until a sleep of the environment is cancelled. Every member of env must be set.
runtime::Task<void> power_loop(PowerLoopEnv env);

// The unforced agent check on the Shell slot, e.g. a call of ensure_agent(app, shell, false).
using EnsureAgentFn = std::function<runtime::Task<Result<std::shared_ptr<agent::Agent>>>()>;

// The environment the program runs the loop in: requests through send_agent_request, the boot
// clock, pauses on that clock (which end promptly after a resume) and the system's power reading.
PowerLoopEnv make_power_loop_env(EnsureAgentFn ensure_agent);

}  // namespace quorvan::shell

#include "shell/power-loop.hpp"

#include "agent/agent.hpp"
#include "platform/power-status.hpp"

#include <optional>
#include <utility>

namespace quorvan::shell {

namespace {

enum class PowerSource { unknown, mains, battery };

// Only 0 means battery: 1 is mains, and 255 (status unknown) or any other value counts as mains
// as well, so a machine that cannot tell is never treated as running on battery.
PowerSource power_source_of(std::uint8_t ac_line_status) {
  return ac_line_status == 0 ? PowerSource::battery : PowerSource::mains;
}

}  // namespace

runtime::Task<void> power_loop(PowerLoopEnv env) {
  using Clock = PowerLoopEnv::Clock;

  // Starting the agent here means it is ready before the page's first request needs it; a
  // failure is retried at every tick.
  (void)co_await env.ensure_agent();

  Clock::time_point tick_mark = env.now();
  std::optional<Clock::time_point> sweep_mark;  // empty: a sweep is due
  PowerSource known = PowerSource::unknown;

  for (;;) {
    if (!co_await env.sleep(kPowerLoopTick)) co_return;

    Result<PowerLoopAgent> ensured = co_await env.ensure_agent();
    // The tick mark stays put, so the first tick that reaches an agent again after a long
    // failure reports the gap as a wake-up.
    if (!ensured) continue;
    PowerLoopAgent agent = std::move(*ensured);

    // A send that fails is dropped; the loop carries on with its next tick.
    // Command names are spelled as std::string and arguments built beforehand: g++ 12 rejects a
    // string literal or a braced list passed inside a co_await expression.
    if (env.now() - tick_mark > kWakeGap) {
      (void)co_await env.send(agent, std::string("wake"), nlohmann::json::object());
    }
    tick_mark = env.now();

    if (Result<std::uint8_t> status = env.read_power()) {
      PowerSource now_source = power_source_of(*status);
      if (now_source != known) {
        // Stored before sending: a change the agent never received is not sent again.
        known = now_source;
        nlohmann::json args = {{"on_battery", now_source == PowerSource::battery}};
        (void)co_await env.send(agent, std::string("power.set"), std::move(args));
      }
    }

    Clock::time_point now = env.now();
    if (!sweep_mark || now - *sweep_mark >= kSweepInterval) {
      sweep_mark = now;
      nlohmann::json args = {{"on_power", known == PowerSource::mains}};
      (void)co_await env.send(agent, std::string("sweep"), std::move(args));
    }
  }
}

PowerLoopEnv make_power_loop_env(EnsureAgentFn ensure_agent) {
  PowerLoopEnv env;
  env.ensure_agent = [ensure = std::move(ensure_agent)]() -> runtime::Task<Result<PowerLoopAgent>> {
    Result<std::shared_ptr<agent::Agent>> ensured = co_await ensure();
    if (!ensured) co_return fail(std::move(ensured.error()));
    co_return PowerLoopAgent(std::move(*ensured));
  };
  // Only the check above hands out PowerLoopAgent values here, so each one holds an Agent.
  env.send = [](PowerLoopAgent held, std::string cmd, nlohmann::json args) {
    return agent::send_agent_request(std::static_pointer_cast<agent::Agent>(std::move(held)), std::move(cmd),
                                     std::move(args));
  };
  env.now = [] { return PowerLoopEnv::Clock::now(); };
  env.sleep = [](PowerLoopEnv::Clock::duration duration) { return runtime::sleep_for(duration); };
  env.read_power = [] { return platform::read_ac_line_status(); };
  return env;
}

}  // namespace quorvan::shell

// The program's binding of the loop, against a real Agent connection over pipes whose other ends
// the test plays: the loop's requests must reach the agent as exact protocol lines.
#include "agent/agent.hpp"
#include "platform/boot-clock.hpp"
#include "pipe-peer.hpp"
#include "shell/power-loop.hpp"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PowerLoopEnv::Clock;

TEST(PowerLoopEnv, RequestsReachTheAgentAsProtocolLines) {
  runtime::Runtime rt(2);
  test::PipePeer ends;
  std::shared_ptr<agent::Agent> agent = agent::Agent::start(
      rt.executor(), ends.take_shell_stdin(), ends.take_shell_stdout(),
      std::make_shared<const std::function<void(const nlohmann::json&)>>([](const nlohmann::json&) {}));

  int checks = 0;
  PowerLoopEnv env = make_power_loop_env([&checks, agent]() -> runtime::Task<Result<std::shared_ptr<agent::Agent>>> {
    ++checks;
    co_return agent;
  });
  // Time and the machine are the test's: every look at the clock is 101 s after the last, so
  // the first tick is also a wake-up; the machine runs on battery; one tick, then the end.
  Clock::time_point now = Clock::now();
  env.now = [&now] { return now += 101s; };
  env.read_power = []() -> Result<std::uint8_t> { return std::uint8_t{0}; };
  int sleeps = 0;
  env.sleep = [&sleeps](Clock::duration) -> runtime::Task<bool> { co_return ++sleeps < 2; };

  std::promise<void> ended;
  asio::co_spawn(rt.executor(), power_loop(std::move(env)), [&](std::exception_ptr) { ended.set_value(); });

  std::vector<std::string> lines;
  for (int id = 1; id <= 3; ++id) {
    std::optional<std::string> line = ends.read_line();
    if (!line) break;
    lines.push_back(*line);
    ASSERT_TRUE(ends.write(R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":{}})" + "\n"));
  }
  ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "{\"cmd\":\"wake\",\"id\":1}\n",
                       "{\"cmd\":\"power.set\",\"id\":2,\"on_battery\":true}\n",
                       "{\"cmd\":\"sweep\",\"id\":3,\"on_power\":false}\n",
                   }));
  EXPECT_EQ(checks, 2);  // at the start and at the one tick
  agent.reset();         // before the runtime that its pipes belong to
}

// The program's clock must count suspended time: the monotonic clock stops while the computer
// sleeps, and a wake-up would never show as a gap.
TEST(PowerLoopEnv, TheClockIsTheBootClockAndTheSleepLastsItsTime) {
  PowerLoopEnv env =
      make_power_loop_env([]() -> runtime::Task<Result<std::shared_ptr<agent::Agent>>> { co_return fail("unused"); });
  const auto diff = env.now().time_since_epoch() - platform::BootClock::now().time_since_epoch();
  EXPECT_LT(diff, 1s);
  EXPECT_GT(diff, -1s);

  runtime::Runtime rt(1);
  std::promise<bool> slept;
  const Clock::time_point before = env.now();
  asio::co_spawn(rt.executor(), env.sleep(50ms), [&](std::exception_ptr, bool ok) { slept.set_value(ok); });
  auto future = slept.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_GE(env.now() - before, 50ms);
}

}  // namespace
}  // namespace quorvan::shell

// The power and wake loop in virtual time: the fake clock moves only when the loop sleeps or when
// a fake agent check or request "takes time", so every gap is exact to the nanosecond.
#include "shell/power-loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PowerLoopEnv::Clock;
using Duration = Clock::duration;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One request the loop sent: when (since the loop began), to which agent, what.
struct Sent {
  Duration at;
  int agent;
  std::string cmd;
  json args;

  // "power.set {"on_battery":false} @30s to 1": compact, easy to compare as a list.
  std::string text() const {
    return cmd + " " + args.dump() + " @" + seconds_text(at) + " to " + std::to_string(agent);
  }
  static std::string seconds_text(Duration d) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto rest = d - whole;
    std::string s = std::to_string(whole.count()) + "s";
    if (rest != Duration::zero()) s += "+" + std::to_string(rest.count()) + "ns";
    return s;
  }
};

// The loop's whole world. Every knob is a function of the virtual time, so a test says "from
// 100 s on, the machine is on battery" rather than counting calls.
class FakeWorld {
 public:
  // The loop ends at the first sleep that would carry the clock past this point.
  Duration run_for = 200s;
  // Agent check: how long it takes and whether it succeeds; every success hands out a new agent
  // (a fresh number), so tests can see which agent a request went to.
  std::function<Duration(Duration)> ensure_delay = [](Duration) { return Duration::zero(); };
  std::function<bool(Duration)> ensure_ok = [](Duration) { return true; };
  // Requests: how long the reply takes and what it is.
  std::function<Duration(const Sent&)> reply_delay = [](const Sent&) { return Duration::zero(); };
  std::function<Result<json>(const Sent&)> reply = [](const Sent&) -> Result<json> { return json::object(); };
  std::function<Result<std::uint8_t>(Duration)> power = [](Duration) -> Result<std::uint8_t> {
    return std::uint8_t{1};
  };

  // Time the computer spends suspended during the sleep that starts at this point of the run.
  std::function<Duration(Duration)> suspended = [](Duration) { return Duration::zero(); };

  std::vector<Sent> sent;
  std::vector<Duration> ensure_calls;
  std::vector<Duration> sleeps;

  // Runs the loop on a real single-threaded io_context until it ends; true when it ended.
  bool run() {
    asio::io_context io;
    bool ended = false;
    asio::co_spawn(io, wrapped(ended), asio::detached);
    io.run();
    return ended;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Sent& s : sent) out.push_back(s.text());
    return out;
  }

  std::vector<std::string> cmds() const {
    std::vector<std::string> out;
    for (const Sent& s : sent) out.push_back(s.cmd);
    return out;
  }

 private:
  Duration elapsed() const { return now_ - start_; }

  // Completes through the io_context like a real asynchronous operation would.
  static runtime::Task<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

  runtime::Task<void> wrapped(bool& ended) {
    co_await power_loop(env());
    ended = true;
  }

  PowerLoopEnv env() {
    PowerLoopEnv e;
    e.now = [this] { return now_; };
    e.sleep = [this](Duration d) -> runtime::Task<bool> {
      sleeps.push_back(d);
      if (elapsed() + d > run_for) co_return false;
      co_await yield();
      now_ += d + suspended(elapsed());
      co_return true;
    };
    e.ensure_agent = [this]() -> runtime::Task<Result<PowerLoopAgent>> {
      ensure_calls.push_back(elapsed());
      Duration started = elapsed();
      co_await yield();
      now_ += ensure_delay(started);
      if (!ensure_ok(started)) co_return fail("cannot start the sync agent: No such file or directory");
      co_return std::make_shared<int>(++agents_);
    };
    e.send = [this](PowerLoopAgent agent, std::string cmd, json args) -> runtime::Task<Result<json>> {
      sent.push_back(Sent{elapsed(), *static_cast<int*>(agent.get()), std::move(cmd), std::move(args)});
      Sent request = sent.back();
      co_await yield();
      now_ += reply_delay(request);
      co_return reply(request);
    };
    e.read_power = [this] { return power(elapsed()); };
    return e;
  }

  // Far from the clock's epoch, so nothing depends on instants near zero.
  Clock::time_point start_ = Clock::time_point{} + 1000h;
  Clock::time_point now_ = start_;
  int agents_ = 0;
};

Result<std::uint8_t> ac(std::uint8_t status) { return status; }

TEST(PowerLoop, StartsTheAgentAtOnceAndTicksEvery30Seconds) {
  FakeWorld world;
  world.run_for = 100s;
  ASSERT_TRUE(world.run());
  EXPECT_THAT(world.ensure_calls, ElementsAre(0s, 30s, 60s, 90s));
  EXPECT_THAT(world.sleeps, ElementsAre(30s, 30s, 30s, 30s));
}

TEST(PowerLoop, FirstTickReportsThePowerSourceThenSweepsWithoutWake) {
  FakeWorld world;
  world.run_for = 90s;
  ASSERT_TRUE(world.run());
  // Agent 1 came from the start's check, agent 2 from the first tick's.
  EXPECT_THAT(world.texts(),
              ElementsAre(R"(power.set {"on_battery":false} @30s to 2)", R"(sweep {"on_power":true} @30s to 2)"));
}

// The gap runs from the tick mark to the moment a tick's agent check returns.
TEST(PowerLoop, WakeOnlyWhenTheGapExceeds100Seconds) {
  struct Case {
    const char* name;
    Duration start_check;       // how long the agent check at start takes
    Duration first_tick_check;  // how long the first tick's check takes
    bool wake;
  };
  const Case cases[] = {
      {"typical 30 s gap", 0s, 0s, false},
      {"exactly 100 s", 0s, 70s, false},
      {"100 s and 1 ns", 0s, 70s + 1ns, true},
      {"101 s", 0s, 71s, true},
      // The tick mark is taken after the start's check, so a slow start is no pause.
      {"slow start", 90s, 0s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.run_for = c.start_check + 30s + c.first_tick_check + 1s;
    world.ensure_delay = [&](Duration at) { return at == 0s ? c.start_check : c.first_tick_check; };
    ASSERT_TRUE(world.run());
    if (c.wake) {
      EXPECT_THAT(world.cmds(), ElementsAre("wake", "power.set", "sweep"));
      EXPECT_EQ(world.sent.at(0).args, json::object());
    } else {
      EXPECT_THAT(world.cmds(), ElementsAre("power.set", "sweep"));
    }
  }
}

TEST(PowerLoop, ASuspendDuringTheSleepIsReportedAsAWakeAtTheNextTick) {
  FakeWorld world;
  world.run_for = 3h;
  // The clock jumps by two hours inside the second sleep, as a suspend does on the boot clock.
  world.suspended = [](Duration at) { return at == 30s ? Duration(2h) : Duration::zero(); };
  ASSERT_TRUE(world.run());
  const std::vector<std::string> cmds = world.cmds();
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(cmds.begin(), cmds.begin() + 3), ElementsAre("power.set", "sweep", "wake"));
  EXPECT_EQ(world.sent.at(2).at, 2h + 60s);
}

TEST(PowerLoop, ASlowReplyMakesTheNextTickReportAWake) {
  FakeWorld world;
  world.run_for = 200s;
  world.reply_delay = [](const Sent& s) { return s.cmd == "sweep" ? Duration(80s) : Duration::zero(); };
  ASSERT_TRUE(world.run());
  // Tick mark 30 s; the sweep's reply comes at 110 s; the next check at 140 s sees 110 s.
  EXPECT_THAT(world.texts(), ElementsAre(R"(power.set {"on_battery":false} @30s to 2)",
                                         R"(sweep {"on_power":true} @30s to 2)", R"(wake {} @140s to 3)"));
}

TEST(PowerLoop, RequestsOfATickGoOutOneAfterAnotherToThatTicksAgent) {
  FakeWorld world;
  world.run_for = 150s;
  world.ensure_delay = [](Duration at) { return at == 30s ? Duration(71s) : Duration::zero(); };
  world.reply_delay = [](const Sent&) { return Duration(10s); };
  ASSERT_TRUE(world.run());
  // Each request waits for the previous one's reply (10 s each).
  EXPECT_THAT(world.texts(), ElementsAre(R"(wake {} @101s to 2)", R"(power.set {"on_battery":false} @111s to 2)",
                                         R"(sweep {"on_power":true} @121s to 2)"));
}

TEST(PowerLoop, ReadingsMapToBatteryOnlyForZero) {
  struct Case {
    std::uint8_t status;
    bool on_battery;
  };
  const Case cases[] = {{0, true}, {1, false}, {255, false}, {2, false}, {128, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    FakeWorld world;
    world.run_for = 3700s;
    world.power = [&](Duration) { return ac(c.status); };
    ASSERT_TRUE(world.run());
    const std::string battery = c.on_battery ? "true" : "false";
    const std::string mains = c.on_battery ? "false" : "true";
    // One report for the first reading, then only the hourly sweeps with the known state.
    EXPECT_THAT(world.texts(), ElementsAre("power.set {\"on_battery\":" + battery + "} @30s to 2",
                                           "sweep {\"on_power\":" + mains + "} @30s to 2",
                                           "sweep {\"on_power\":" + mains + "} @3630s to 122"));
  }
}

TEST(PowerLoop, AReadingThatNeverSucceedsSendsNoPowerReportAndSweepsOffMains) {
  FakeWorld world;
  world.run_for = 3700s;
  world.power = [](Duration) -> Result<std::uint8_t> { return fail("no power status"); };
  ASSERT_TRUE(world.run());
  EXPECT_THAT(world.texts(),
              ElementsAre(R"(sweep {"on_power":false} @30s to 2)", R"(sweep {"on_power":false} @3630s to 122)"));
}

TEST(PowerLoop, PowerChangesAreReportedOnceEach) {
  FakeWorld world;
  world.run_for = 300s;
  world.power = [](Duration at) -> Result<std::uint8_t> {
    if (at >= 100s && at < 200s) return ac(0);      // unplugged
    if (at >= 200s && at < 260s) return fail("x");  // a failed reading changes nothing
    return ac(1);
  };
  ASSERT_TRUE(world.run());
  EXPECT_THAT(
      world.texts(),
      ElementsAre(R"(power.set {"on_battery":false} @30s to 2)", R"(sweep {"on_power":true} @30s to 2)",
                  R"(power.set {"on_battery":true} @120s to 5)", R"(power.set {"on_battery":false} @270s to 10)"));
}

TEST(PowerLoop, FailedAgentChecksEndTheTickAndKeepTheTickMark) {
  struct Case {
    const char* name;
    Duration fails_from, fails_until;  // the checks in [from, until) fail
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"start fails until 150 s: the gap since the start is a wake",
       0s,
       150s,
       {R"(wake {} @150s to 1)", R"(power.set {"on_battery":false} @150s to 1)",
        R"(sweep {"on_power":true} @150s to 1)"}},
      {"three failed ticks after a good one: 120 s gap",
       60s,
       150s,
       {R"(power.set {"on_battery":false} @30s to 2)", R"(sweep {"on_power":true} @30s to 2)",
        R"(wake {} @150s to 3)"}},
      {"two failed ticks after a good one: 90 s gap",
       60s,
       120s,
       {R"(power.set {"on_battery":false} @30s to 2)", R"(sweep {"on_power":true} @30s to 2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.run_for = 170s;
    world.ensure_ok = [&](Duration at) { return at < c.fails_from || at >= c.fails_until; };
    ASSERT_TRUE(world.run());
    EXPECT_THAT(world.texts(), ::testing::ElementsAreArray(c.expected));
    // Every tick tries again, 30 s apart.
    EXPECT_THAT(world.ensure_calls, ElementsAre(0s, 30s, 60s, 90s, 120s, 150s));
  }
}

TEST(PowerLoop, SweepsAtLeast3600SecondsApart) {
  struct Case {
    const char* name;
    Duration check_at_3600;  // how long the agent check of the tick at 3600 s takes
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"ticks on the 30 s grid: exactly 3600 s later",
       0s,
       {R"(sweep {"on_power":true} @30s to 2)", R"(sweep {"on_power":true} @3630s to 122)",
        R"(sweep {"on_power":true} @7230s to 242)"}},
      {"3600 s less 1 ns waits for the next tick",
       30s - 1ns,
       {R"(sweep {"on_power":true} @30s to 2)", R"(sweep {"on_power":true} @3659s+999999999ns to 122)",
        R"(sweep {"on_power":true} @7259s+999999999ns to 242)"}},
      {"exactly 3600 s after a slow check",
       30s,
       {R"(sweep {"on_power":true} @30s to 2)", R"(sweep {"on_power":true} @3630s to 121)",
        R"(sweep {"on_power":true} @7230s to 241)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.run_for = 7270s;
    world.ensure_delay = [&](Duration at) { return at == 3600s ? c.check_at_3600 : Duration::zero(); };
    ASSERT_TRUE(world.run());
    std::vector<std::string> sweeps;
    for (const Sent& s : world.sent) {
      if (s.cmd == "sweep") sweeps.push_back(s.text());
    }
    EXPECT_THAT(sweeps, ::testing::ElementsAreArray(c.expected));
  }
}

TEST(PowerLoop, FailedRepliesAreDroppedAndNothingIsSentAgain) {
  FakeWorld world;
  world.run_for = 300s;
  world.reply = [](const Sent&) -> Result<json> { return fail("the agent is not running"); };
  ASSERT_TRUE(world.run());
  // The power change and the sweep count as told even though the agent never received them.
  EXPECT_THAT(world.texts(),
              ElementsAre(R"(power.set {"on_battery":false} @30s to 2)", R"(sweep {"on_power":true} @30s to 2)"));
}

TEST(PowerLoop, ACancelledFirstSleepEndsTheLoopAfterTheStart) {
  FakeWorld world;
  world.run_for = 29s;
  ASSERT_TRUE(world.run());
  EXPECT_THAT(world.ensure_calls, ElementsAre(0s));
  EXPECT_THAT(world.sent, IsEmpty());
}

}  // namespace
}  // namespace quorvan::shell

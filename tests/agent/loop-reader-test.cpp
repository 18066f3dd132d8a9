// The agent's reader on an event loop, and requests sent without a task, over real pipes whose
// other ends the test plays itself.
#if !defined(_WIN32)
#include "agent/agent.hpp"
#include "agent/loop-reader.hpp"
#include "agent/protocol.hpp"
#include "pipe-peer.hpp"
#include "test-loop.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::agent {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// What happened on the loop, in order.
struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// One request's outcome, and the thread that got it.
struct Answer {
  std::promise<Result<json>> outcome;
  std::thread::id thread;
  PendingReplies::Callback callback(Log* log = nullptr) {
    return [this, log](Result<json> got) {
      thread = std::this_thread::get_id();
      if (log) log->add("reply " + (got ? got->dump() : got.error()));
      outcome.set_value(std::move(got));
    };
  }
  std::optional<Result<json>> get(std::chrono::milliseconds limit = 10s) {
    auto future = outcome.get_future();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

// An agent whose reader runs on a test loop, with a taker of events whose room the test controls.
struct Harness {
  // `executor`: where writes that cannot finish at once go; by default an executor nobody runs,
  // so a request that needed the runtime would never be answered.
  explicit Harness(std::optional<runtime::Executor> executor = std::nullopt) {
    LoopReading reading;
    reading.watches = &loop;
    reading.has_room = [this] { return room.load(); };
    reading.when_room = [this](std::function<void()> resume) {
      log.add("waits for room");
      std::lock_guard lock(resume_mutex);
      resume_reader = std::move(resume);
    };
    reading.deliver_now = [this] { log.add("deliver"); };
    auto on_event = std::make_shared<const std::function<void(const json&)>>(
        [this](const json& event) { log.add("event " + event.value("event", std::string())); });
    agent = Agent::start(executor.value_or(idle.get_executor()), peer.take_shell_stdin(), peer.take_shell_stdout(),
                         on_event, {}, std::move(reading));
  }
  ~Harness() {
    loop.call([this] {
      agent.reset();
      loop.end_all();
    });
  }

  // On the loop, as the page's call would.
  void send(const std::string& cmd, const json& args, Answer& answer) {
    loop.call([&] { send_agent_request_now(agent, cmd, args, answer.callback(&log)); });
  }

  // Waits until the log has `n` entries.
  std::vector<std::string> log_of(std::size_t n) {
    for (int i = 0; i < 500 && log.snapshot().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return log.snapshot();
  }

  asio::io_context idle;
  test::PipePeer peer;
  Log log;
  std::atomic<bool> room{true};
  std::mutex resume_mutex;
  std::function<void()> resume_reader;
  std::shared_ptr<Agent> agent;
  test::TestLoop loop;  // last, so it ends first: its readers use the members above
};

std::string reply(int id, const json& result) {
  return json({{"id", id}, {"ok", true}, {"result", result}}).dump() + "\n";
}
std::string event(const std::string& name) { return json({{"event", name}}).dump() + "\n"; }

TEST(LoopReader, RequestIsWrittenAndAnsweredOnTheLoopWithoutTheRuntime) {
  Harness h;
  Answer answer;
  h.send("status", json::object(), answer);
  auto line = h.peer.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(json::parse(*line), json({{"id", 1}, {"cmd", "status"}}));
  ASSERT_TRUE(h.peer.write(reply(1, {{"linked", true}})));
  auto got = answer.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Result<json>(json({{"linked", true}})));
  EXPECT_EQ(answer.thread, h.loop.loop_thread());
  EXPECT_EQ(h.agent->pending()->size(), 0u);
}

TEST(LoopReader, EventsWrittenBeforeAReplyAreHandedOverBeforeItCompletes) {
  Harness h;
  Answer answer;
  h.send("a", json::object(), answer);
  ASSERT_TRUE(h.peer.read_line());
  ASSERT_TRUE(h.peer.write(event("one") + event("two") + reply(1, 7) + event("three")));
  ASSERT_TRUE(answer.get());
  // The last event's hand-over comes at the end of the same wake.
  EXPECT_EQ(h.log_of(6),
            (std::vector<std::string>{"event one", "event two", "deliver", "reply 7", "event three", "deliver"}));
}

TEST(LoopReader, ItsEndFailsEveryWaitingRequestAndLaterOnesAtOnce) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> end;
  };
  const Case cases[] = {
      {"the output ends", [](Harness& h) { h.peer.close_output(); }},
      {"a line is not UTF-8", [](Harness& h) { ASSERT_TRUE(h.peer.write("{\"event\":\"\xff\"}\n")); }},
      {"the loop's watches end", [](Harness& h) { h.loop.call([&] { h.loop.end_all(); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Answer first, second;
    h.send("a", json::object(), first);
    h.send("b", json::object(), second);
    ASSERT_TRUE(h.peer.read_line());
    ASSERT_TRUE(h.peer.read_line());
    c.end(h);
    for (Answer* answer : {&first, &second}) {
      auto got = answer->get();
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, Result<json>(fail("the agent is not running")));
    }
    h.loop.call([] {});  // the reader's end is over once the wake that ended it is
    EXPECT_TRUE(h.agent->reader_end()->ended());
    EXPECT_EQ(h.loop.watch_count(), 0u);
    Answer late;
    h.send("c", json::object(), late);
    auto got = late.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Result<json>(fail("the agent is not running")));
  }
}

TEST(LoopReader, ATakerWithoutRoomHoldsTheOutputInThePipeUntilItHasRoom) {
  Harness h;
  h.room = false;
  ASSERT_TRUE(h.peer.write(event("one")));
  EXPECT_EQ(h.log_of(3), (std::vector<std::string>{"event one", "waits for room", "deliver"}));
  ASSERT_TRUE(h.peer.write(event("two")));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.log.snapshot().size(), 3u);  // not read while paused
  EXPECT_FALSE(h.agent->reader_end()->waiting_for_output());
  h.room = true;
  h.loop.call([&] {
    std::lock_guard lock(h.resume_mutex);
    h.resume_reader();
  });
  EXPECT_EQ(h.log_of(5), (std::vector<std::string>{"event one", "waits for room", "deliver", "event two", "deliver"}));
}

// A line longer than the pipe holds: the loop writes what the pipe takes, the runtime the rest,
// still under the input lock, so a request sent meanwhile follows it whole.
TEST(LoopReader, ALineThePipeCannotTakeWholeIsFinishedOnTheRuntime) {
  runtime::Runtime runtime(1);
  {
    Harness h(runtime.executor());
    const std::string padding(300 * 1024, 'p');
    Answer big, small;
    h.send("big", json{{"pad", padding}}, big);
    h.loop.call([&] { EXPECT_TRUE(h.agent->pending()->size() == 1u); });
    h.send("small", json::object(), small);
    auto first = h.peer.read_line();
    ASSERT_TRUE(first);
    EXPECT_TRUE(json::parse(*first)["pad"] == padding);  // parse throws on a torn line
    auto second = h.peer.read_line();
    ASSERT_TRUE(second);
    EXPECT_EQ(json::parse(*second)["cmd"], "small");
    ASSERT_TRUE(h.peer.write(reply(2, "s") + reply(1, "b")));
    EXPECT_EQ(big.get(), std::optional<Result<json>>(json("b")));
    EXPECT_EQ(small.get(), std::optional<Result<json>>(json("s")));
  }
  runtime.stop();
}

TEST(LoopReader, AWriteToAnEndedAgentFailsTheRequestAtOnce) {
  Harness h;
  h.peer.close_input();
  Answer answer;
  h.send("a", json::object(), answer);
  auto got = answer.get(0ms);
  ASSERT_TRUE(got);  // answered before send returned
  EXPECT_EQ(*got, Result<json>(fail("the agent is not running")));
  EXPECT_EQ(answer.thread, h.loop.loop_thread());
  EXPECT_EQ(h.agent->pending()->size(), 0u);
}

}  // namespace
}  // namespace quorvan::agent
#endif

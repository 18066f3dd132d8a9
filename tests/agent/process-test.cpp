// The connection against a real child process over real pipes.
#include "agent/agent.hpp"
#include "child-process.hpp"
#include "task-helpers.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace quorvan::agent {
namespace {

using json = nlohmann::json;
using test::finishes;
using test::start_task;
using test::still_waiting;

// The exact failure every request gets once the connection has ended; it is compared whole, so its
// text must match the code under test word for word.
const Result<json> kNotRunning = fail("the agent is not running");

// Fixture that spawns the test child with a mode argument and hands the child's stdin and stdout
// to an Agent. It also collects the agent's events, under the mutex, so the test thread can read
// them while runtime threads keep adding.
class AgentProcess : public testing::Test {
 protected:
  // ASSERT_TRUE returns from this helper only, so a failed spawn leaves child empty and agent
  // null; TearDown copes with both.
  void start(std::vector<std::string> args) {
    auto spawned = test::ChildProcess::spawn(test::test_child_path(), std::move(args));
    ASSERT_TRUE(spawned) << "cannot start " << test::test_child_path();
    child.emplace(std::move(*spawned));
    // Runs on runtime threads; the lock stops seen_events from copying the vector while an event
    // is being appended.
    auto on_event = std::make_shared<const std::function<void(const json&)>>([this](const json& event) {
      std::lock_guard lock(mutex);
      events.push_back(event);
    });
    agent = Agent::start(runtime.executor(), child->take_stdin(), child->take_stdout(), on_event);
  }
  void TearDown() override {
    // Resetting the agent before waiting is what lets the child see its input end and exit;
    // otherwise wait would block. The runtime is stopped last, after the agent it serves.
    agent.reset();  // closes the child's input: it ends
    if (child) {
      EXPECT_TRUE(child->wait());
    }
    runtime.stop();
  }

  // Starts the request on the runtime and returns at once; the test blocks only later, inside
  // finishes.
  std::future<Result<json>> request(std::string cmd, json args = nullptr) {
    return start_task(runtime.executor(), send_agent_request(agent, std::move(cmd), std::move(args)));
  }
  // Returns a copy, so callers iterate without holding the lock while new events keep arriving.
  std::vector<json> seen_events() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Polls every 1 ms for up to 10 s. The list is never cleared, so an event of this kind from
  // earlier in the test also counts.
  bool event_arrives(const std::string& kind) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& e : seen_events()) {
        if (e["event"] == kind) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  runtime::Runtime runtime{2};
  std::optional<test::ChildProcess> child;
  std::shared_ptr<Agent> agent;
  std::mutex mutex;
  std::vector<json> events;
};

// Each result must equal the "v" of its own request; matching replies by arrival order instead of
// by id would swap "first" and "second".
TEST_F(AgentProcess, RepliesInReverseOrderReachTheirOwnRequests) {
  start({"reverse", "2"});
  auto first = request("a", json{{"v", "first"}});
  auto second = request("b", json{{"v", "second"}});
  ASSERT_TRUE(finishes(first));
  ASSERT_TRUE(finishes(second));
  EXPECT_EQ(first.get(), Result<json>(json("first")));
  EXPECT_EQ(second.get(), Result<json>(json("second")));
}

TEST_F(AgentProcess, ProcessEndingWithThreeRequestsWaitingFailsThemAll) {
  start({"exit-after", "3"});
  std::vector<std::future<Result<json>>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(request("a"));
  for (auto& w : waiting) {
    ASSERT_TRUE(finishes(w));
    EXPECT_EQ(w.get(), kNotRunning);
  }
  EXPECT_EQ(agent->pending()->size(), 0u);
  // The child's own exit status is 3 here, which shows it really ended rather than being cut off.
  EXPECT_EQ(child->wait(), std::optional<int>(3));
  // After the exit: fails at once and leaves nothing behind.
  auto late = request("a");
  ASSERT_TRUE(finishes(late));
  EXPECT_EQ(late.get(), kNotRunning);
  EXPECT_EQ(agent->pending()->size(), 0u);
}

// The line is far larger than the pipe holds, and the child answers from its first bytes: the
// reply arrives while the write is still going on.
TEST_F(AgentProcess, ReplyArrivingBeforeTheFlushFinishedCompletesTheRequest) {
  start({"early-reply"});
  // 4 << 20 = 4,194,304 bytes of 'x' in one request line.
  auto big = request("big", json{{"zz", std::string(4 << 20, 'x')}});
  ASSERT_TRUE(finishes(big));
  EXPECT_EQ(big.get(), Result<json>(json("early")));
  // A second request after the early reply shows the connection still works once the big write has
  // finished.
  auto small = request("small");
  ASSERT_TRUE(finishes(small));
  EXPECT_EQ(small.get(), Result<json>(json("early")));
}

TEST_F(AgentProcess, InvalidUtf8EndsTheReaderWhileTheProcessRuns) {
  start({"bad-utf8"});
  auto first = request("a", json{{"v", 1}});
  ASSERT_TRUE(finishes(first));
  EXPECT_EQ(first.get(), kNotRunning);
  // The child is still alive, so the failure comes from the reader ending, not from the process
  // exiting.
  EXPECT_TRUE(child->running());
  // The process still reads its input and even answers, but nobody reads the answers any more:
  // the request must still end.
  auto later = request("b", json{{"v", 2}});
  ASSERT_TRUE(finishes(later));
  EXPECT_EQ(later.get(), kNotRunning);
  EXPECT_TRUE(child->running());
}

TEST_F(AgentProcess, StopDuringAnotherRequestsWriteComesAfterThatLine) {
  start({"slow"});
  // More than the pipe holds, and still read well within the quit line's deadline.
  auto big = request("big", json{{"v", "done"}, {"zz", std::string(256 << 10, 'y')}});
  ASSERT_TRUE(event_arrives("reading"));  // the big line is being written now
  // The stop is issued while the big line is still being written. The quit-seen event below must
  // list only id 1 and report the line intact, which shows the quit line waited for the whole big
  // line.
  auto stopped = start_task(runtime.executor(), stop_agent(agent));
  ASSERT_TRUE(finishes(big));
  EXPECT_EQ(big.get(), Result<json>(json("done")));
  ASSERT_TRUE(finishes(stopped));
  ASSERT_TRUE(event_arrives("quit-seen"));
  for (const auto& e : seen_events()) {
    if (e["event"] != "quit-seen") continue;
    EXPECT_EQ(e["ids"], json::array({1}));
    EXPECT_EQ(e["intact"], true);
  }
  EXPECT_EQ(child->wait(), std::optional<int>(0));
}

TEST_F(AgentProcess, StopAfterTheProcessEndedReturnsNormally) {
  start({"exit"});
  // The child is waited on first, so stop_agent always meets a process that has already ended; get
  // must return without throwing.
  ASSERT_EQ(child->wait(), std::optional<int>(0));
  auto stopped = start_task(runtime.executor(), stop_agent(agent));
  ASSERT_TRUE(finishes(stopped));
  stopped.get();
  auto after = request("a");
  ASSERT_TRUE(finishes(after));
  EXPECT_EQ(after.get(), kNotRunning);
  EXPECT_EQ(agent->pending()->size(), 0u);
}

TEST_F(AgentProcess, QuitLineEndsTheAgent) {
  start({"echo"});
  auto answered = request("a", json{{"v", 5}});
  ASSERT_TRUE(finishes(answered));
  EXPECT_EQ(answered.get(), Result<json>(json(5)));
  auto stopped = start_task(runtime.executor(), stop_agent(agent));
  ASSERT_TRUE(finishes(stopped));
  EXPECT_EQ(child->wait(), std::optional<int>(0));
  ASSERT_TRUE(event_arrives("quit-seen"));
}

}  // namespace
}  // namespace quorvan::agent

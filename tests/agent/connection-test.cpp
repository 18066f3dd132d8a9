// The connection over real pipes whose other ends the test plays itself.
#include "agent/agent.hpp"
#include "agent/protocol.hpp"
#include "pipe-peer.hpp"
#include "task-helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::agent {
namespace {

using json = nlohmann::json;
using test::finishes;
using test::start_task;
using test::still_waiting;

// Gathers events under a mutex, as the callback runs on the runtime's threads while the test takes
// snapshots; the callback holds a raw this, so Events must outlive the agent.
struct Events {
  std::mutex mutex;
  std::vector<json> seen;
  AgentEventCallback callback() {
    return std::make_shared<const std::function<void(const json&)>>([this](const json& event) {
      std::lock_guard lock(mutex);
      seen.push_back(event);
    });
  }
  std::vector<json> snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

class Connection : public testing::Test {
 protected:
  void SetUp() override {
    agent = Agent::start(runtime.executor(), peer.take_shell_stdin(), peer.take_shell_stdout(), events.callback());
  }
  void TearDown() override {
    agent.reset();
    runtime.stop();
  }

  std::future<Result<json>> request(std::string cmd, json args = nullptr) {
    return start_task(runtime.executor(), send_agent_request(agent, std::move(cmd), std::move(args)));
  }

  bool reader_ends() {
    auto done = start_task(runtime.executor(), agent->reader_end()->wait());
    return finishes(done);
  }

  runtime::Runtime runtime{2};
  test::PipePeer peer;
  Events events;
  // Declared last, so it is destroyed before events and peer, which its callback and pipes use.
  std::shared_ptr<Agent> agent;
};

// Ids count from 1 and the arguments join the command in one object, its keys sorted as
// nlohmann::json orders them; replies come in the opposite order and still reach their own
// requests, ok false with its error text becoming a failure.
TEST_F(Connection, NumbersRequestsFromOneAndMatchesRepliesInAnyOrder) {
  auto first = request("a", json{{"n", 1}});
  ASSERT_EQ(peer.read_line(), std::optional<std::string>("{\"cmd\":\"a\",\"id\":1,\"n\":1}\n"));
  auto second = request("b");
  ASSERT_EQ(peer.read_line(), std::optional<std::string>("{\"cmd\":\"b\",\"id\":2}\n"));
  ASSERT_TRUE(peer.write("{\"id\":2,\"ok\":true,\"result\":\"two\"}\n{\"id\":1,\"ok\":false,\"error\":\"one\"}\n"));
  ASSERT_TRUE(finishes(first));
  ASSERT_TRUE(finishes(second));
  EXPECT_EQ(first.get(), Result<json>(fail("one")));
  EXPECT_EQ(second.get(), Result<json>(json("two")));
  EXPECT_EQ(agent->pending()->size(), 0u);
}

// None of the first four lines completes request 1: id 99 is unknown, "1" and 1.0 are not the
// integer 1, and a line carrying an event key is not taken as a reply.
TEST_F(Connection, UnknownAndRepeatedRepliesChangeNothing) {
  auto waiting = request("a");
  ASSERT_TRUE(peer.read_line());
  ASSERT_TRUE(
      peer.write("{\"id\":99,\"ok\":true}\n{\"id\":\"1\",\"ok\":true}\n{\"id\":1.0,\"ok\":true}\n"
                 "{\"event\":null,\"id\":1,\"ok\":true}\n"));
  EXPECT_TRUE(still_waiting(waiting));
  // The second reply for id 1 finds no entry and is dropped, so the result stays 1.
  ASSERT_TRUE(peer.write("{\"id\":1,\"ok\":true,\"result\":1}\n{\"id\":1,\"ok\":true,\"result\":2}\n"));
  ASSERT_TRUE(finishes(waiting));
  EXPECT_EQ(waiting.get(), Result<json>(json(1)));
}

TEST_F(Connection, EventsReachTheCallbackInLineOrderBetweenReplies) {
  auto waiting = request("a");
  ASSERT_TRUE(peer.read_line());
  // The CR of a CRLF ending is dropped, and the events reach the callback around the reply in the
  // order of their lines.
  ASSERT_TRUE(
      peer.write("{\"event\":\"one\"}\r\n{\"event\":\"two\",\"n\":1}\n{\"id\":1,\"ok\":true}\n"
                 "{\"event\":\"three\"}"));
  ASSERT_TRUE(finishes(waiting));
  peer.close_output();  // the last line has no line feed and still counts
  ASSERT_TRUE(reader_ends());
  auto seen = events.snapshot();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], json({{"event", "one"}}));
  EXPECT_EQ(seen[1], json({{"event", "two"}, {"n", 1}}));
  EXPECT_EQ(seen[2], json({{"event", "three"}}));
}

TEST_F(Connection, EndOfOutputFailsEveryWaitingRequest) {
  std::vector<std::future<Result<json>>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(request("a"));
    ASSERT_TRUE(peer.read_line());
  }
  EXPECT_EQ(agent->pending()->size(), 3u);
  // At end of output each waiting request fails with the connection's own text and the table is
  // left empty.
  peer.close_output();
  for (auto& w : waiting) {
    ASSERT_TRUE(finishes(w));
    EXPECT_EQ(w.get(), Result<json>(fail("the agent is not running")));
  }
  EXPECT_EQ(agent->pending()->size(), 0u);
}

// The agent's output has ended but it still takes input: a request must not wait forever.
TEST_F(Connection, RequestAfterTheReaderEndedFailsAtOnce) {
  peer.close_output();
  ASSERT_TRUE(reader_ends());
  auto late = request("a");
  ASSERT_TRUE(finishes(late));
  EXPECT_EQ(late.get(), Result<json>(fail("the agent is not running")));
  EXPECT_EQ(agent->pending()->size(), 0u);
}

TEST_F(Connection, InvalidUtf8EndsTheReaderEvenThoughThePeerLives) {
  auto waiting = request("a");
  ASSERT_TRUE(peer.read_line());
  // The reader stops at the line that is not UTF-8: only "before" reaches the callback and the
  // reply for id 1 is never read, so the request fails as if the agent had ended, and later
  // requests fail too.
  ASSERT_TRUE(
      peer.write("{\"event\":\"before\"}\n{\"event\":\"\xff\"}\n{\"event\":\"after\"}\n{\"id\":1,\"ok\":true}\n"));
  ASSERT_TRUE(finishes(waiting));
  EXPECT_EQ(waiting.get(), Result<json>(fail("the agent is not running")));
  ASSERT_TRUE(reader_ends());
  EXPECT_EQ(events.snapshot(), std::vector<json>{json({{"event", "before"}})});
  auto later = request("b");
  ASSERT_TRUE(finishes(later));
  EXPECT_EQ(later.get(), Result<json>(fail("the agent is not running")));
}

TEST_F(Connection, FailedWriteFailsTheRequestAndLeavesNoEntry) {
  peer.close_input();  // the agent's input is gone, as when the process has ended
  // The write fails, so the request fails at once and its entry is removed, but the table stays
  // open, as only the reader's end closes it.
  auto failed = request("a");
  ASSERT_TRUE(finishes(failed));
  EXPECT_EQ(failed.get(), Result<json>(fail("the agent is not running")));
  EXPECT_EQ(agent->pending()->size(), 0u);
  EXPECT_FALSE(agent->pending()->closed());
}

TEST_F(Connection, AgentErrorTextEqualToTheConnectionsOwnIsPassedOn) {
  auto waiting = request("a");
  ASSERT_TRUE(peer.read_line());
  // A failure reply from the agent with the same text is an ordinary reply: the table stays open.
  ASSERT_TRUE(peer.write("{\"id\":1,\"ok\":false,\"error\":\"the agent is not running\"}\n"));
  ASSERT_TRUE(finishes(waiting));
  EXPECT_EQ(waiting.get(), Result<json>(fail("the agent is not running")));
  EXPECT_FALSE(agent->pending()->closed());
}

TEST_F(Connection, StopWritesTheQuitLineAndKeepsThePipeOpen) {
  auto stopped = start_task(runtime.executor(), stop_agent(agent));
  ASSERT_TRUE(finishes(stopped));
  // The quit line carries no id and takes no number: the next request still gets id 1, and the
  // pipe stays usable after it.
  EXPECT_EQ(peer.read_line(), std::optional<std::string>("{\"cmd\":\"shell.quit\"}\n"));
  auto after = request("a");
  EXPECT_EQ(peer.read_line(), std::optional<std::string>("{\"cmd\":\"a\",\"id\":1}\n"));
  ASSERT_TRUE(peer.write("{\"id\":1,\"ok\":true}\n"));
  ASSERT_TRUE(finishes(after));
}

// The agent does not read (stopped, say): its input is full with part of a large request line.
TEST_F(Connection, StopGivesUpTheQuitLineAtItsDeadlineWhenTheAgentDoesNotRead) {
  // A 1 MiB line, more than a pipe holds while nobody reads, so its write stays unfinished.
  auto big = request("big", json{{"zz", std::string(std::size_t{1} << 20, 'x')}});
  ASSERT_TRUE(still_waiting(big));
  const auto started = std::chrono::steady_clock::now();
  auto stopped = start_task(runtime.executor(), stop_agent(agent));
  // stop_agent must return within about the quit line's deadline even though the line can never be
  // written.
  ASSERT_TRUE(finishes(stopped, kQuitLineDeadline + std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kQuitLineDeadline + std::chrono::seconds(1));

  // Given up, the quit line is never written later: the big line is followed by the next request.
  auto line = peer.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(json::parse(*line)["cmd"], "big");
  auto after = request("a");
  // Id 2: the given-up quit line took no number either.
  EXPECT_EQ(peer.read_line(), std::optional<std::string>("{\"cmd\":\"a\",\"id\":2}\n"));
}

TEST_F(Connection, TheQuitLineGoesAheadOfRequestLinesWaitingToBeWritten) {
  auto big = request("big", json{{"zz", std::string(std::size_t{1} << 20, 'x')}});
  ASSERT_TRUE(still_waiting(big));
  auto first = request("a");
  auto second = request("b");
  ASSERT_TRUE(still_waiting(second));
  auto stopped = start_task(runtime.executor(), stop_agent(agent));
  // stop waits behind the unfinished big line, yet its quit line goes out before the two requests
  // that queued earlier.
  ASSERT_TRUE(still_waiting(stopped, std::chrono::milliseconds(50)));

  std::vector<std::string> commands;
  for (int i = 0; i < 4; ++i) {
    auto line = peer.read_line();
    ASSERT_TRUE(line);
    commands.push_back(json::parse(*line)["cmd"]);
  }
  // The two requests waited side by side; which of them the runtime let write first is its own.
  ASSERT_EQ(commands.size(), 4U);
  EXPECT_EQ(commands[0], "big");
  EXPECT_EQ(commands[1], "shell.quit");
  EXPECT_EQ(std::set<std::string>(commands.begin() + 2, commands.end()), (std::set<std::string>{"a", "b"}));
  ASSERT_TRUE(finishes(stopped));
}

TEST_F(Connection, StopOnAnEndedPeerReturnsNormally) {
  peer.close_input();
  peer.close_output();
  auto stopped = start_task(runtime.executor(), stop_agent(agent));
  ASSERT_TRUE(finishes(stopped));
  // get rethrows anything the stop task threw, so this checks that it ended normally.
  stopped.get();
}

TEST_F(Connection, ReleasingTheLastHoldClosesTheAgentsInput) {
  agent.reset();
  // Releasing the only hold closes the agent's input, which the peer sees as its end.
  EXPECT_TRUE(peer.input_closed());
}

TEST_F(Connection, ThrowingCallbackDoesNotStopTheReader) {
  agent.reset();
  test::PipePeer other;
  int calls = 0;
  auto throwing = std::make_shared<const std::function<void(const json&)>>([&calls](const json&) {
    ++calls;
    throw std::runtime_error("boom");
  });
  agent = Agent::start(runtime.executor(), other.take_shell_stdin(), other.take_shell_stdout(), throwing);
  auto waiting = request("a");
  ASSERT_TRUE(other.read_line());
  ASSERT_TRUE(other.write("{\"event\":\"x\"}\n{\"id\":1,\"ok\":true}\n"));
  ASSERT_TRUE(finishes(waiting));
  // The reply still completes after the callback threw on the event before it; a reply without a
  // result gives null.
  EXPECT_EQ(waiting.get(), Result<json>(json(nullptr)));
  EXPECT_EQ(calls, 1);
}

// Many concurrent requests from several threads: distinct numbers, whole lines, every one
// answered with its own value.
TEST_F(Connection, ConcurrentRequestsNeverInterleave) {
  // 200 requests of about 3 KB each, sent from the two runtime threads, together far more than the
  // pipe holds: any interleaved write would tear a line and fail the parse.
  constexpr int kRequests = 200;
  std::vector<std::future<Result<json>>> waiting;
  std::string padding(3000, 'p');
  for (int i = 0; i < kRequests; ++i) waiting.push_back(request("echo", json{{"pad", padding}, {"v", i}}));
  std::vector<std::string> replies;
  for (int i = 0; i < kRequests; ++i) {
    auto line = peer.read_line();
    ASSERT_TRUE(line);
    auto value = json::parse(*line);  // throws (and fails the test) on a torn line
    ASSERT_EQ(value["pad"], padding);
    replies.push_back(json({{"id", value["id"]}, {"ok", true}, {"result", value["v"]}}).dump() + "\n");
  }
  // Replies go in reverse order, so only matching by id can give each future its own v.
  for (auto it = replies.rbegin(); it != replies.rend(); ++it) ASSERT_TRUE(peer.write(*it));
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(finishes(waiting[static_cast<std::size_t>(i)]));
    EXPECT_EQ(waiting[static_cast<std::size_t>(i)].get(), Result<json>(json(i)));
  }
}

TEST(ConnectionStart, DescriptorsTheRuntimeCannotTakeGiveAnAgentThatIsNotRunning) {
  runtime::Runtime runtime(1);
  // Given no pipes, start still returns an agent, its reader already ended: requests fail with the
  // usual text and stop_agent still finishes.
  auto agent = Agent::start(runtime.executor(), platform::no_pipe(), platform::no_pipe(), nullptr);
  ASSERT_NE(agent, nullptr);
  EXPECT_TRUE(agent->reader_end()->ended());
  auto failed = start_task(runtime.executor(), send_agent_request(agent, "a", nullptr));
  ASSERT_TRUE(finishes(failed));
  EXPECT_EQ(failed.get(), Result<json>(fail("the agent is not running")));
  auto stopped = start_task(runtime.executor(), stop_agent(agent));
  ASSERT_TRUE(finishes(stopped));
  agent.reset();
  runtime.stop();
}

TEST(PendingReplies, ClosedTableRefusesNewEntries) {
  PendingReplies pending;
  ASSERT_TRUE(pending.insert(1));
  EXPECT_FALSE(pending.insert(1));  // already waiting
  // Closing empties the table; after it, neither a new id can be inserted nor an old one
  // completed.
  pending.close("the agent is not running");
  EXPECT_EQ(pending.size(), 0u);
  EXPECT_FALSE(pending.insert(2));
  EXPECT_FALSE(pending.complete(1, json(1)));
}

// Shutting the runtime down while requests wait destroys them cleanly (ASan watches).
TEST(ConnectionShutdown, RuntimeStopsWithRequestsWaiting) {
  test::PipePeer peer;
  std::future<Result<json>> waiting;
  {
    runtime::Runtime runtime(2);
    auto agent = Agent::start(runtime.executor(), peer.take_shell_stdin(), peer.take_shell_stdout(), nullptr);
    waiting = start_task(runtime.executor(), send_agent_request(agent, "a", nullptr));
    ASSERT_TRUE(peer.read_line());
    agent.reset();
    runtime.stop();
  }
  // Once the runtime is gone the waiting request's future is ready; only that is checked, not what
  // it holds.
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
}  // namespace quorvan::agent

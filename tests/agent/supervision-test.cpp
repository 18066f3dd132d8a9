/*
 * End-to-end tests of ensure_agent through a TestApp. The launch names the agent program and a
 * data root, and ensure either starts an agent or reuses the one held in the app's slot; a forced
 * call replaces it. A failed start must leave the slot empty and record one line in each file
 * under the data root. An agent that ends must fail its waiting requests with kAgentNotRunning and
 * be reported by exactly one agent-exited event. Most cases use a scripted agent whose behaviour
 * set_mode chooses before the next start.
 */
#include "agent/ensure-agent.hpp"
#include "agent/protocol.hpp"
#include "test-app.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace quorvan::agent {
namespace {

using nlohmann::json;
using test::AgentScript;
using test::read_lines;
using test::TempDir;
using test::TestApp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using AgentResult = Result<std::shared_ptr<Agent>>;

// The data root comes from a lambda that captured the optional by value, so every call sees the
// same value; nullopt means no record is written.
AgentLaunch launch_of(const fs::path& executable, std::optional<fs::path> data_root) {
  AgentLaunch launch;
  launch.executable = executable;
  launch.data_root = [data_root] { return data_root; };
  return launch;
}

// Wraps the awaitable in a Task that app.run or app.start can drive. failed names the agent a
// forced call is meant to replace.
runtime::Task<AgentResult> ensure(TestApp& app, bool force, std::shared_ptr<Agent> failed = nullptr) {
  co_return co_await ensure_agent(app.handle(), app.shell(), force, std::move(failed));
}

runtime::Task<Result<json>> request(std::shared_ptr<Agent> agent, std::string cmd) {
  co_return co_await send_agent_request(std::move(agent), std::move(cmd), json::object());
}

// Yields true only so that app.run has a value to return.
runtime::Task<bool> quit(std::shared_ptr<Agent> agent) {
  co_await stop_agent(std::move(agent));
  co_return true;
}

std::optional<std::shared_ptr<Agent>> slot(TestApp& app) { return app.slot(); }

struct StartFailureCase {
  const char* name;
  std::function<fs::path(const fs::path&)> make;  // makes the program in the folder
  std::string code;
  // The errno whose strerror text and number the start error message must contain.
  int os_code;
};

// Three programs that cannot start: a missing file, a script written without execute permission,
// and an executable file whose contents are not a program. They give not_found, permission_denied
// and invalid.
TEST(EnsureAgent, ASystemStartErrorIsRecordedAndLeavesTheSlotEmptySoTheNextCallTriesAgain) {
  const StartFailureCase cases[] = {
      {"missing", [](const fs::path& d) { return d / "quorvan-agent"; }, "not_found", ENOENT},
      {"not executable",
       [](const fs::path& d) {
         test::write_text(d / "quorvan-agent", "#!/bin/sh\n");
         return d / "quorvan-agent";
       },
       "permission_denied", EACCES},
      {"not a program",
       [](const fs::path& d) {
         test::write_text(d / "quorvan-agent", "\x7f\x01 nonsense\n", fs::perms::owner_all);
         return d / "quorvan-agent";
       },
       "invalid", ENOEXEC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir.path() / "root";
    TestApp app(launch_of(c.make(dir.path()), root));
    // Built from strerror, so it follows the platform's own wording instead of a copied string.
    const std::string text = std::string("cannot start the sync agent: ") + std::strerror(c.os_code) + " (os error " +
                             std::to_string(c.os_code) + ")";

    AgentResult first = app.run(ensure(app, false));
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), text);
    EXPECT_FALSE(slot(app).has_value());

    // The slot stayed empty, so the second call tries again, which is why each file ends with two
    // lines.
    AgentResult second = app.run(ensure(app, false));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), text);

    const auto records = read_lines(root / "trace" / "pending-shell.jsonl");
    const auto log = read_lines(root / "logs" / "shell.log");
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(log.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      json record = json::parse(records[i]);
      // The stored line equals the compact dump of its parsed form: no spaces, keys in sorted
      // order.
      EXPECT_EQ(record.dump(), records[i]);
      EXPECT_EQ(record["code"], c.code);
      // The same seconds in both files.
      EXPECT_EQ(log[i], std::to_string(record["t"].get<std::int64_t>()) + " agent start failed: " + c.code);
    }
    // A start that never produced a process gives no agent-exited event.
    EXPECT_EQ(app.events().count("agent-exited"), 0u);
  }
}

TEST(EnsureAgent, WithoutADataRootNothingIsRecordedAndTheTextIsTheSame) {
  TempDir dir;
  TestApp app(launch_of(dir.path() / "quorvan-agent", std::nullopt));
  AgentResult result = app.run(ensure(app, false));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "cannot start the sync agent: No such file or directory (os error 2)");
  // An empty folder shows that neither trace nor logs was created.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(EnsureAgent, AFileNamedTraceInTheWayStillLetsTheLogLineBeWritten) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root);
  test::write_text(root / "trace", "");
  TestApp app(launch_of(dir.path() / "quorvan-agent", root));
  EXPECT_FALSE(app.run(ensure(app, false)).has_value());
  EXPECT_EQ(read_lines(root / "logs" / "shell.log").size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(root / "trace"));
}

TEST(EnsureAgent, AStartedAgentIsSharedUntilAForcedStartReplacesIt) {
  TempDir dir;
  AgentScript script(dir.path());
  TestApp app(launch_of(script.path(), dir.path() / "root"));

  AgentResult first = app.run(ensure(app, false));
  ASSERT_TRUE(first.has_value()) << first.error();
  AgentResult again = app.run(ensure(app, false));
  ASSERT_TRUE(again.has_value());
  // Unforced calls share the same agent object, and only one process is started.
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(app.run(request(*first, "status")).has_value());
  EXPECT_EQ(script.starts(), 1u);

  AgentResult forced = app.run(ensure(app, true));
  ASSERT_TRUE(forced.has_value());
  EXPECT_NE(*forced, *first);
  EXPECT_EQ(slot(app), *forced);
  EXPECT_TRUE(app.run(request(*forced, "status")).has_value());
  EXPECT_EQ(script.starts(), 2u);
  // Starts that succeed create nothing under the data root.
  EXPECT_FALSE(fs::exists(dir.path() / "root"));  // nothing recorded for starts that worked
}

TEST(EnsureAgent, WhenTheAgentEndsWaitingRequestsFailTheExitIsToldOnceAndTheSlotKeepsIt) {
  TempDir dir;
  AgentScript script(dir.path());
  script.set_mode("QUORVAN_SIM_STALL_AFTER=0\n");  // answers nothing, ends on the quit line
  TestApp app(launch_of(script.path(), dir.path() / "root"));

  std::shared_ptr<Agent> agent = app.run(ensure(app, false)).value();
  std::vector<std::future<Result<json>>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(app.start(request(agent, "status")));
  // 200 ms without an answer shows the stalled script really holds all three requests.
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(200ms), std::future_status::timeout);

  // Sends the quit line; the script ends, and each waiting request must then fail rather than
  // hang.
  app.run(quit(agent));
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    Result<json> outcome = w.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), kAgentNotRunning);
  }
  ASSERT_TRUE(app.events().wait_for("agent-exited", 1));
  // Exactly one exit event, with an empty object as its payload.
  EXPECT_EQ(app.events().payloads("agent-exited"), (std::vector<json>{json::object()}));
  EXPECT_TRUE(agent->reader_end()->ended());
  EXPECT_EQ(agent->pending()->size(), 0u);

  // Unforced, the ended agent is handed out again, and its requests fail.
  AgentResult same = app.run(ensure(app, false));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, agent);
  EXPECT_EQ(app.run(request(*same, "status")).error(), kAgentNotRunning);

  // A forced start for the agent that failed replaces it.
  script.set_mode("");
  // set_mode("") restores normal answers before the forced start that names the ended agent.
  AgentResult fresh = app.run(ensure(app, true, agent));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(*fresh, agent);
  EXPECT_TRUE(app.run(request(*fresh, "status")).has_value());
  EXPECT_EQ(script.starts(), 2u);
  // The pause gives a stray second agent-exited time to appear; the count must still be 1.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app.events().count("agent-exited"), 1u);
}

TEST(EnsureAgent, AForcedStartThatFailsLeavesTheEndedAgentInTheSlot) {
  TempDir dir;
  AgentScript script(dir.path());
  const fs::path root = dir.path() / "root";
  TestApp app(launch_of(script.path(), root));
  std::shared_ptr<Agent> agent = app.run(ensure(app, false)).value();
  app.run(quit(agent));
  ASSERT_TRUE(app.events().wait_for("agent-exited", 1));

  // Clearing the execute bits makes the forced start fail with EACCES; the slot keeps the ended
  // agent, and one record line is written.
  fs::permissions(script.path(), fs::perms::owner_read | fs::perms::owner_write);
  AgentResult forced = app.run(ensure(app, true, agent));
  ASSERT_FALSE(forced.has_value());
  EXPECT_EQ(forced.error(), "cannot start the sync agent: Permission denied (os error 13)");
  EXPECT_EQ(slot(app), agent);
  EXPECT_EQ(read_lines(root / "trace" / "pending-shell.jsonl").size(), 1u);
}

TEST(EnsureAgent, ForcedStartsForTheSameFailedAgentStartOneNewProcess) {
  TempDir dir;
  AgentScript script(dir.path());
  TestApp app(launch_of(script.path(), dir.path() / "root"));
  std::shared_ptr<Agent> dead = app.run(ensure(app, false)).value();
  app.run(quit(dead));
  ASSERT_TRUE(app.events().wait_for("agent-exited", 1));

  std::vector<std::future<AgentResult>> forced;
  // Three concurrent forced calls naming the same dead agent; all must get one shared replacement,
  // so starts counts 2: the first agent plus one.
  for (int i = 0; i < 3; ++i) forced.push_back(app.start(ensure(app, true, dead)));
  std::shared_ptr<Agent> replacement;
  for (auto& f : forced) {
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    AgentResult r = f.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    if (!replacement) replacement = *r;
    EXPECT_EQ(*r, replacement);
  }
  EXPECT_NE(replacement, dead);
  EXPECT_TRUE(app.run(request(replacement, "status")).has_value());
  EXPECT_EQ(script.starts(), 2u);
}

TEST(EnsureAgent, AProcessThatLeavesItsOutputToADescendantStillEndsItsRequests) {
  TempDir dir;
  // The descendant keeps the output pipe open after the agent itself has ended.
  const fs::path program = dir.path() / "agent.sh";
  // The background sleep keeps the output pipe open for 2 s after the script reads one line and
  // exits. The request must fail within 1.9 s, before the pipe's end could show the exit.
  test::write_text(program, "#!/bin/sh\nsleep 2 &\nread line\nexit 0\n", fs::perms::owner_all);
  TestApp app(launch_of(program, std::nullopt));
  std::shared_ptr<Agent> agent = app.run(ensure(app, false)).value();
  auto start = std::chrono::steady_clock::now();
  Result<json> outcome = app.run(request(agent, "status"));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), kAgentNotRunning);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_EQ(app.events().count("agent-exited"), 1u);
}

TEST(EnsureAgent, AReplyBehindABacklogIsReadAfterTheProcessHasEnded) {
  TempDir dir;
  AgentScript script(dir.path());
  // A megabyte of events in the pipe, then the reply, then the process ends at once; the slow
  // event handler keeps the reader draining for seconds after the end.
  script.set_mode("QUORVAN_SIM_BACKLOG_REPLY=40000\n");
  AgentLaunch launch = launch_of(script.path(), std::nullopt);
  std::atomic<std::size_t> events{0};
  launch.on_event = [&events](framework::AppHandle, const json&) {
    std::this_thread::sleep_for(60us);
    events.fetch_add(1);
  };
  TestApp app(std::move(launch));
  std::shared_ptr<Agent> agent = app.run(ensure(app, false)).value();
  Result<json> outcome = app.run(request(agent, "status"), 60s);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, "after the backlog");
  // All 40000 events are handled before the reply is returned.
  EXPECT_EQ(events.load(), 40000u);
  ASSERT_TRUE(app.events().wait_for("agent-exited", 1));
  EXPECT_EQ(script.starts(), 1u);
}

TEST(EnsureAgent, ManyStartsAndExitsLeaveNoZombieAndNoDescriptor) {
  TempDir dir;
  AgentScript script(dir.path());
  TestApp app(launch_of(script.path(), dir.path() / "root"));
  // Each cycle forces a start, quits, and waits for the n-th exit; it then allows up to 500 × 2 ms
  // = 1 s for the reader to finish.
  auto cycle = [&](std::size_t n) {
    std::shared_ptr<Agent> agent = app.run(ensure(app, true)).value();
    app.run(quit(agent));
    ASSERT_TRUE(app.events().wait_for("agent-exited", n));
    // The reader is done with the pipe once the watcher has seen the end.
    for (int i = 0; i < 500 && !agent->reader_end()->ended(); ++i) std::this_thread::sleep_for(2ms);
  };
  cycle(1);
  // The baseline is taken after the first cycle, so anything opened once at the first start is
  // already counted.
  const std::size_t descriptors = test::open_descriptors();
  constexpr std::size_t kCycles = 200;
  // Numbered from 2 because cycle 1 already produced one exit event.
  for (std::size_t i = 0; i < kCycles; ++i) cycle(i + 2);
  EXPECT_EQ(script.starts(), kCycles + 1);
  EXPECT_EQ(test::open_descriptors(), descriptors);
  // No child process remains, so every ended agent was reaped.
  EXPECT_TRUE(test::child_processes().empty());
}

}  // namespace
}  // namespace quorvan::agent

// Supervision of the agent on Windows, against a real child over real Windows pipes: start,
// requests, events, the exit told once, one restart when forced, a failed start's records.
#include "agent/ensure-agent.hpp"
#include "agent/protocol.hpp"
#include "../../agent/test-app.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quorvan::agent {
namespace {

using nlohmann::json;
using test::read_lines;
using test::TempDir;
using test::TestApp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using AgentResult = Result<std::shared_ptr<Agent>>;

const fs::path kChild = fs::path(QUORVAN_TEST_BIN_DIR) / "agent_test_child.exe";

AgentLaunch launch_of(const fs::path& executable, std::optional<fs::path> data_root) {
  AgentLaunch launch;
  launch.executable = executable;
  launch.data_root = [data_root] { return data_root; };
  return launch;
}

runtime::Task<AgentResult> ensure(TestApp& app, bool force, std::shared_ptr<Agent> failed = nullptr) {
  co_return co_await ensure_agent(app.handle(), app.shell(), force, std::move(failed));
}

// A plain function, not a coroutine: GCC 12 cannot hold the braced JSON's literal in a frame.
runtime::Task<Result<json>> request(std::shared_ptr<Agent> agent, int v) {
  return send_agent_request(std::move(agent), "status", json{{"v", v}});
}

runtime::Task<bool> quit(std::shared_ptr<Agent> agent) {
  co_await stop_agent(std::move(agent));
  co_return true;
}

TEST(WindowsSupervision, StartRequestEventExitAndOneRestart) {
  TestApp app(launch_of(kChild, std::nullopt));
  std::shared_ptr<Agent> agent = app.run(ensure(app, false)).value();
  EXPECT_EQ(app.run(request(agent, 7)), Result<json>(7));
  EXPECT_EQ(app.run(ensure(app, false)).value(), agent);  // shared, not started again

  // The quit line: the child's event reaches the page, then its end, once.
  app.run(quit(agent));
  ASSERT_TRUE(app.events().wait_for("agent-exited", 1));
  ASSERT_TRUE(app.events().wait_for("agent-event", 1));
  EXPECT_EQ(app.events().payloads("agent-event")[0]["event"], "quit-seen");
  EXPECT_EQ(app.events().payloads("agent-exited"), (std::vector<json>{json::object()}));

  // Unforced, the ended agent comes back and fails; forced, a new process replaces it.
  EXPECT_EQ(app.run(ensure(app, false)).value(), agent);
  EXPECT_EQ(app.run(request(agent, 1)), Result<json>(fail(std::string(kAgentNotRunning))));
  std::shared_ptr<Agent> fresh = app.run(ensure(app, true, agent)).value();
  EXPECT_NE(fresh, agent);
  EXPECT_EQ(app.run(request(fresh, 8)), Result<json>(8));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app.events().count("agent-exited"), 1u);
}

TEST(WindowsSupervision, ThreeForcedStartsForOneFailedAgentShareOneNewAgent) {
  TestApp app(launch_of(kChild, std::nullopt));
  std::shared_ptr<Agent> dead = app.run(ensure(app, false)).value();
  app.run(quit(dead));
  ASSERT_TRUE(app.events().wait_for("agent-exited", 1));

  std::vector<std::future<AgentResult>> forced;
  for (int i = 0; i < 3; ++i) forced.push_back(app.start(ensure(app, true, dead)));
  std::shared_ptr<Agent> replacement;
  for (auto& f : forced) {
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    AgentResult r = f.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    if (!replacement) replacement = *r;
    EXPECT_EQ(*r, replacement);
  }
  EXPECT_NE(replacement, dead);
  EXPECT_EQ(app.run(request(replacement, 3)), Result<json>(3));
}

TEST(WindowsSupervision, AMissingAgentLeavesBothRecordsAndTheSystemText) {
  TempDir dir;
  const fs::path root = dir.path() / "Quorvan";
  TestApp app(launch_of(dir.path() / "quorvan-agent.exe", root));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    AgentResult result = app.run(ensure(app, false));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("cannot start the sync agent: ")) << result.error();
    EXPECT_TRUE(result.error().ends_with(" (os error 2)")) << result.error();
    EXPECT_EQ(app.slot(), std::optional<std::shared_ptr<Agent>>{});  // empty: the next call tries again
    const auto records = read_lines(root / "trace" / "pending-shell.jsonl");
    const auto log = read_lines(root / "logs" / "shell.log");
    ASSERT_EQ(records.size(), static_cast<std::size_t>(attempt));
    ASSERT_EQ(log.size(), static_cast<std::size_t>(attempt));
    std::smatch seconds;
    ASSERT_TRUE(std::regex_match(records.back(), seconds, std::regex(R"(\{"code":"not_found","t":([0-9]+)\})")))
        << records.back();
    EXPECT_EQ(log.back(), seconds[1].str() + " agent start failed: not_found");
  }
}

}  // namespace
}  // namespace quorvan::agent

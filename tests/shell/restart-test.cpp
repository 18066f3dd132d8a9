/*
 * Tests how the shell's agent_request command starts, restarts and reuses the agent process. Each
 * test runs a scripted agent in a TestApp and sends requests as page calls through invoke_handler.
 * It then checks the answers, the page's "agent-exited" and "agent-event" events, and how many
 * times the script was started. end_current_agent stops the agent in the app's slot and waits for
 * its exit event, so the next request finds the agent gone while idle.
 */
#include "agent/ensure-agent.hpp"
#include "agent/protocol.hpp"
#include "call-capture.hpp"
#include "shell/invoke-handler.hpp"
#include "test-app.hpp"

#include <gtest/gtest.h>

namespace quorvan::shell {
namespace {

using nlohmann::json;
using test::AgentScript;
using test::PageCall;
using test::TempDir;
using test::TestApp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The data root lambda always yields no path.
agent::AgentLaunch launch_of(const fs::path& executable) {
  agent::AgentLaunch launch;
  launch.executable = executable;
  launch.data_root = []() -> std::optional<fs::path> { return std::nullopt; };
  return launch;
}

// The handler must claim the command. The returned PageCall carries the page's answer or error for
// the test to check.
PageCall agent_call(TestApp& app, json args) {
  PageCall page("agent_request", std::move(args));
  EXPECT_TRUE(invoke_handler(app.handle(), page.invocation));
  return page;
}

// Wraps stop_agent in a task with a result so it can be handed to app.run.
runtime::Task<bool> quit(std::shared_ptr<agent::Agent> agent) {
  co_await agent::stop_agent(std::move(agent));
  co_return true;
}

// Ends the agent in the slot with the quit line and waits until the page has heard of it.
void end_current_agent(TestApp& app, std::size_t exits_so_far) {
  app.run(quit(app.slot().value()));
  // The count covers earlier exits, so a test's first ending passes 0 and waits for one event.
  ASSERT_TRUE(app.events().wait_for("agent-exited", exits_so_far + 1));
}

// The four args forms all give the same recorded line, including an array. Only the id changes,
// running 1 to 4 in send order.
TEST(AgentRequest, ArgsAbsentNullOrEmptySendTheSameLine) {
  TempDir dir;
  AgentScript script(dir.path());
  // The script writes each request line it receives to the record file, which is read back below.
  script.set_mode("QUORVAN_SIM_RECORD='" + (dir.path() / "record").string() + "'\n");
  TestApp app(launch_of(script.path()));
  for (const char* args : {R"({"cmd":"status"})", R"({"cmd":"status","args":null})", R"({"cmd":"status","args":{}})",
                           R"({"cmd":"status","args":[1,2]})"}) {
    auto value = agent_call(app, json::parse(args)).value();
    EXPECT_TRUE(value.has_value()) << args;
  }
  EXPECT_EQ(test::read_lines(dir.path() / "record"),
            (std::vector<std::string>{R"({"cmd":"status","id":1})", R"({"cmd":"status","id":2})",
                                      R"({"cmd":"status","id":3})", R"({"cmd":"status","id":4})"}));
}

// The first request starts the agent, which is then stopped. The second request restarts it and
// gets an object, so starts is 2.
TEST(AgentRequest, AnAgentThatEndedWhileIdleIsRestartedAndThePageSeesOnlyTheAnswer) {
  TempDir dir;
  AgentScript script(dir.path());
  TestApp app(launch_of(script.path()));
  ASSERT_TRUE(agent_call(app, json{{"cmd", "status"}}).value().has_value());
  end_current_agent(app, 0);

  auto value = agent_call(app, json{{"cmd", "status"}}).value();
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->is_object());
  EXPECT_EQ(script.starts(), 2u);
}

// The first attempt and its one resend both end the process. The page gets kAgentNotRunning and no
// third start follows.
TEST(AgentRequest, AResentRequestThatFailsAgainIsFinal) {
  TempDir dir;
  AgentScript script(dir.path());
  script.set_mode("QUORVAN_SIM_CRASH_AFTER=0\n");  // every process ends at its first request
  TestApp app(launch_of(script.path()));
  EXPECT_EQ(agent_call(app, json{{"cmd", "status"}}).error(), agent::kAgentNotRunning);
  ASSERT_TRUE(app.events().wait_for("agent-exited", 2));
  // The pause gives any further restart time to show in the counts before they are checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(script.starts(), 2u);
  EXPECT_EQ(app.events().count("agent-exited"), 2u);
}

TEST(AgentRequest, AFailedRestartShowsTheStartFailureText) {
  TempDir dir;
  AgentScript script(dir.path());
  TestApp app(launch_of(script.path()));
  ASSERT_TRUE(agent_call(app, json{{"cmd", "status"}}).value().has_value());
  end_current_agent(app, 0);
  // Without the execute bit the restart fails, so the page sees the start failure text instead of
  // a not-running error.
  fs::permissions(script.path(), fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(agent_call(app, json{{"cmd", "status"}}).error(),
            "cannot start the sync agent: Permission denied (os error 13)");
}

TEST(AgentRequest, TheAgentsOwnNotRunningReplyAlsoRestartsIt) {
  TempDir dir;
  const fs::path starts = dir.path() / "starts";
  const fs::path program = dir.path() / "agent.sh";
  // wc -l on the starts file tells each run which start it is. The first run replies with the
  // not-running error and the second replies "second". The last read keeps the process alive until
  // another line arrives.
  test::write_text(program,
                   "#!/bin/sh\n"
                   "echo start >> '" +
                       starts.string() +
                       "'\n"
                       "read line\n"
                       "if [ \"$(wc -l < '" +
                       starts.string() +
                       "')\" -eq 1 ]; then\n"
                       "  echo '{\"id\":1,\"ok\":false,\"error\":\"the agent is not running\"}'\n"
                       "else\n"
                       "  echo '{\"id\":1,\"ok\":true,\"result\":\"second\"}'\n"
                       "fi\n"
                       "read line\n",
                   fs::perms::owner_all);
  TestApp app(launch_of(program));
  // The page sees only the second process's answer, so the resend stays hidden from it.
  EXPECT_EQ(agent_call(app, json{{"cmd", "status"}}).value(), json("second"));
  EXPECT_EQ(test::read_lines(starts).size(), 2u);
}

// Three requests stall on one agent. Once that agent ends, all three are answered by a single new
// agent: two starts and only one reported exit.
TEST(AgentRequest, RequestsThatFailTogetherShareOneNewAgent) {
  TempDir dir;
  AgentScript script(dir.path());
  script.set_mode("QUORVAN_SIM_STALL_AFTER=0\n");  // answers nothing until it is told to quit
  TestApp app(launch_of(script.path()));
  std::vector<PageCall> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(agent_call(app, json{{"cmd", "status"}}));
  for (auto& c : calls) EXPECT_FALSE(c.answered_within(200ms));

  // Clearing the mode before the ending lets the restarted process answer normally.
  script.set_mode("");
  end_current_agent(app, 0);
  for (auto& c : calls) EXPECT_TRUE(c.value().has_value());
  EXPECT_EQ(script.starts(), 2u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app.events().count("agent-exited"), 1u);
}

TEST(AgentRequest, EventsReachThePageAsAgentEvent) {
  TempDir dir;
  AgentScript script(dir.path());
  script.set_mode("QUORVAN_SIM_LINKED=0\nQUORVAN_SIM_QR_MS=50\nQUORVAN_SIM_SCAN_MS=300\n");
  TestApp app(launch_of(script.path()));
  // The code is shown as "qr" events until the phone scans it; then the call has its number.
  auto number = agent_call(app, json{{"cmd", "link.begin"}}).value();
  ASSERT_TRUE(number.has_value());
  EXPECT_TRUE(number->contains("number"));
  // Agent events reach the page under "agent-event", with the agent's own event name in the
  // payload's "event" field.
  ASSERT_TRUE(app.events().wait_for("agent-event", 1));
  json event = app.events().payloads("agent-event").front();
  EXPECT_EQ(event["event"], "qr");
}

}  // namespace
}  // namespace quorvan::shell

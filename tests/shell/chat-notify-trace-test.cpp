// The render trace against the stand-in agent as a real child process: the exact line on the
// wire, sent only for a notification, never restarting an agent that has ended.
#include "agent/ensure-agent.hpp"
#include "chat-notify-app.hpp"
#include "shell/agent-events.hpp"
#include "test-app.hpp"

#include <gtest/gtest.h>

namespace quorvan::shell {
namespace {

using chat_test::ChatApp;
using chat_test::ChatAppOptions;
using nlohmann::json;
using quorvan::test::AgentScript;
using quorvan::test::read_lines;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a ChatApp against a scripted agent started as a real child process, sends events through
// on_agent_event and reads back the lines the agent recorded, to check the notif.render trace
// request. World ties one temporary directory to one AgentScript that records each request it
// receives into record.jsonl, and builds launch options that point at that script or at another
// path. traces filters the record for trace.mail lines, and wait_for_traces polls it because the
// trace arrives asynchronously. kHello is the base event, and with() varies it one field at a
// time.
const json kHello = {{"event", "chat.new"}, {"conversationId", "c-1"}, {"from", "Ana"}, {"preview", "Hello"}};

json with(json event, const json& changes) {
  // event is taken by value, so update merges changes into a copy and kHello itself never changes;
  // keys in changes overwrite existing ones.
  event.update(changes);
  return event;
}

struct World {
  chat_test::TempDir dir;
  // Declared after dir, so dir is constructed first and its path exists when the script is created
  // there.
  AgentScript script{dir.path()};
  fs::path record() const { return dir.path() / "record.jsonl"; }

  // The record mode is set in the constructor, so it is in place before any test's app can start
  // the agent.
  World() { script.set_mode("QUORVAN_SIM_RECORD='" + record().string() + "'\n"); }

  ChatAppOptions options(fs::path executable = {}) const {
    agent::AgentLaunch how;
    // An empty path means the script itself; a path that does not exist lets a test make every
    // start fail.
    how.executable = executable.empty() ? script.path() : executable;
    how.data_root = [root = dir.path() / "root"] { return std::optional<fs::path>(root); };
    ChatAppOptions options;
    options.launch = std::move(how);
    return options;
  }

  std::vector<std::string> traces() const {
    std::vector<std::string> found;
    // Re-reads the whole record on each call and keeps only lines naming the trace.mail command,
    // ignoring any other requests the agent recorded.
    for (auto& line : read_lines(record())) {
      if (line.find("\"trace.mail\"") != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // Waits for the n-th trace line.
  std::vector<std::string> wait_for_traces(std::size_t n) const {
    // Gives up after 15 seconds and returns what it has, so a missing trace fails as a short
    // vector instead of hanging; it can return more than n lines if they arrived together.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    auto found = traces();
    while (found.size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      found = traces();
    }
    return found;
  }
};

TEST(RenderTrace, ANotificationSendsExactlyThisLine) {
  struct Case {
    const char* name;
    std::string settings;
    json event;
    std::string line;
  };
  const Case cases[] = {
      {"public", R"({"enabled":true})", kHello,
       R"({"cmd":"trace.mail","id":1,"kv":{"kind":"chat","private":"false","truncated":"false"},"msg":"notif.render"})"},
      {"private, whatever the preview", R"({"enabled":true,"keepPrivate":true})",
       with(kHello, {{"preview", std::string(400, 'p')}}),
       R"({"cmd":"trace.mail","id":1,"kv":{"kind":"chat","private":"true","truncated":"false"},"msg":"notif.render"})"},
      {"cut preview", R"({"enabled":true})", with(kHello, {{"preview", std::string(161, 'p')}}),
       R"({"cmd":"trace.mail","id":1,"kv":{"kind":"chat","private":"false","truncated":"true"},"msg":"notif.render"})"},
  };
  for (const auto& c : cases) {
    // A fresh World and ChatApp per case means the trace is the agent's first request (id 1) and
    // the trace itself starts the agent.
    World world;
    ChatApp app(world.options());
    app.write_settings(c.settings);
    on_agent_event(app.handle(), c.event);
    // The kv values are the strings "true" and "false", not JSON booleans. Comparing with a
    // one-element vector also checks that no second trace was recorded by then.
    EXPECT_EQ(world.wait_for_traces(1), std::vector<std::string>{c.line}) << c.name;
    EXPECT_EQ(world.script.starts(), 1u) << c.name << ": the trace started the agent";
  }
}

TEST(RenderTrace, OnlyNotificationsAreTraced) {
  World world;
  ChatApp app(world.options());
  // Of the four events, only the plain kHello sent after set_window(true, false) is expected to
  // produce a trace; the conversation event under set_window(true, true), chat.synced and qr must
  // send nothing.
  app.set_window(true, true);
  on_agent_event(app.handle(), with(kHello, {{"conversationId", "looked-at"}}));
  on_agent_event(app.handle(), {{"event", "chat.synced"}});
  app.set_window(true, false);
  on_agent_event(app.handle(), kHello);
  on_agent_event(app.handle(), {{"event", "qr"}, {"text", "x"}});
  // The traces of one agent are numbered in the order they reach it: the single trace is the
  // first request, so the events before it sent nothing.
  const auto traces = world.wait_for_traces(1);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(json::parse(traces[0])["id"], 1);
  // Every event reached the page.
  EXPECT_EQ(app.emitter().taken().size(), 4u);
}

runtime::Task<std::shared_ptr<agent::Agent>> start_agent(framework::AppHandle app) {
  // An empty result from ensure_agent becomes nullptr, so the test can simply ASSERT_TRUE on the
  // pointer.
  auto ensured = co_await agent::ensure_agent(app, app.state<agent::Shell>(), false);
  co_return ensured ? *ensured : nullptr;
}

runtime::Task<void> end_agent(std::shared_ptr<agent::Agent> agent) {
  co_await agent::stop_agent(agent);
  // Waiting for the reader to end after stop_agent ensures the process is gone before the test
  // continues.
  co_await agent->reader_end()->wait();
}

TEST(RenderTrace, AnAgentThatHasEndedIsNotRestartedAndTheTraceIsLost) {
  World world;
  ChatApp app(world.options());
  {
    // The inner scope drops this test's reference to the agent before waiting for the app to be
    // released.
    auto agent = app.run(start_agent(app.handle()));
    ASSERT_TRUE(agent);
    app.run(end_agent(agent));
  }
  // Its exit watcher lets go of the application once the process is reaped.
  ASSERT_TRUE(app.wait_for_release());

  // Ending the agent emits agent-exited and nothing else.
  EXPECT_EQ(app.journal.snapshot(), std::vector<std::string>{"emit agent-exited"});

  // The notification is still shown and emitted, but its trace is dropped rather than starting a
  // second agent: starts stays 1 and no trace line is recorded.
  on_agent_event(app.handle(), kHello);
  ASSERT_TRUE(app.wait_for_release()) << "the trace task ended";
  EXPECT_EQ(world.script.starts(), 1u);
  EXPECT_TRUE(world.traces().empty());
  // The notification and the page did not depend on the trace.
  EXPECT_EQ(app.journal.snapshot(),
            (std::vector<std::string>{"emit agent-exited", "show Quorvan Chat|Ana said Hello", "emit agent-event"}));
}

TEST(RenderTrace, NoAgentThatCanBeStartedLosesOnlyTheTrace) {
  World world;
  // The launch path does not exist, so every attempt to start the agent fails.
  ChatApp app(world.options(world.dir.path() / "no-such-agent"));
  on_agent_event(app.handle(), kHello);
  ASSERT_TRUE(app.wait_for_release()) << "the trace task ended";
  EXPECT_EQ(app.journal.snapshot(), (std::vector<std::string>{"show Quorvan Chat|Ana said Hello", "emit agent-event"}));
  // The event's conversation c-1 is still kept as pending even though the trace was lost.
  auto pending = app.pending()->take();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->conversation_id, "c-1");
}

}  // namespace
}  // namespace quorvan::shell

// "Sync now" and "Quit" against the stand-in agent as a real child process. The agent records
// every line it receives (QUORVAN_SIM_RECORD); a script around it counts its starts.
#include "agent/ensure-agent.hpp"
#include "agent/protocol.hpp"
#include "shell/agent-request.hpp"
#include "shell/tray-actions.hpp"
#include "test-app.hpp"
#include "tray-task-app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#if !defined(_WIN32)
#include <csignal>
#endif

namespace quorvan::shell {
namespace {

using quorvan::test::AgentScript;
using quorvan::test::read_lines;
using quorvan::testing::TempFolder;
using quorvan::testing::TrayTaskApp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct World {
  TempFolder dir;
  AgentScript script{dir.path()};
  fs::path record() const { return dir.path() / "record.jsonl"; }

  World() { script.set_mode("QUORVAN_SIM_RECORD='" + record().string() + "'\n"); }

  agent::AgentLaunch launch() const {
    agent::AgentLaunch how;
    how.executable = script.path();
    // The data root is a "root" folder inside this World's temporary folder, so separate tests
    // never share agent data.
    how.data_root = [root = dir.path() / "root"] { return std::optional<fs::path>(root); };
    return how;
  }
};

// Yields the agent that ensure_agent produced, or nullptr when it produced none.
runtime::Task<std::shared_ptr<agent::Agent>> start_agent(framework::AppHandle app) {
  auto ensured = co_await agent::ensure_agent(app, app.state<agent::Shell>(), false);
  co_return ensured ? *ensured : nullptr;
}

// Only whether any reply arrived counts; its content is ignored.
runtime::Task<bool> ask(std::shared_ptr<agent::Agent> agent, std::string cmd) {
  auto reply = co_await agent::send_agent_request(std::move(agent), std::move(cmd), nlohmann::json::object());
  co_return reply.has_value();
}

// An agent started and seen to answer a request, or none.
runtime::Task<std::shared_ptr<agent::Agent>> started_and_answering(framework::AppHandle app) {
  auto agent = co_await start_agent(app);
  // The "status" request proves the process answers. It is also why the record starts with
  // {"cmd":"status","id":1} in the quit test.
  if (!agent || !co_await ask(agent, "status")) co_return nullptr;
  co_return agent;
}

// Sends the stop and then waits for the agent's reader to end, so the child has finished reading
// by the time this returns.
runtime::Task<void> end_agent(std::shared_ptr<agent::Agent> agent) {
  co_await agent::stop_agent(agent);
  co_await agent->reader_end()->wait();
}

// Reads the slot under the shell's lock, which is released when the coroutine returns.
runtime::Task<std::optional<std::shared_ptr<agent::Agent>>> slot_of(agent::Shell* shell) {
  auto held = co_await shell->lock.lock();
  co_return shell->agent;
}

// What the quit task's pause saw.
struct PauseSeen {
  std::chrono::steady_clock::duration asked{};
  bool slot_held_at_start = false;
  bool slot_held_at_end = false;
  // Starts true so that a pause that never runs fails the "exit follows the pause" check.
  bool exited_before_end = true;
  std::vector<std::string> lines_at_end;
};

// Samples the lock, the exit code and the record before and after the real sleep, and passes on
// the sleep's result as its own.
runtime::Task<bool> watched_pause(PauseSeen* seen, TrayTaskApp* app, fs::path record,
                                  std::chrono::steady_clock::duration d) {
  seen->asked = d;
  seen->slot_held_at_start = app->shell().lock.is_locked();
  const bool slept = co_await runtime::sleep_for(d);
  seen->slot_held_at_end = app->shell().lock.is_locked();
  seen->exited_before_end = app->backend().exit_code().has_value();
  seen->lines_at_end = read_lines(record);
  co_return slept;
}

TEST(TrayQuit, WritesExactlyTheQuitLineWaitsTwoSecondsHoldingTheSlotThenExitsZero) {
  World world;
  TrayTaskApp app(world.launch());
  // The agent is started and seen to answer before Quit, so the quit line has a live process to
  // reach.
  auto agent = app.run(started_and_answering(app.handle()));
  ASSERT_TRUE(agent);

  PauseSeen seen;
  const auto started = std::chrono::steady_clock::now();
  app.run(tray_quit_task(app.handle(), [&](auto d) { return watched_pause(&seen, &app, world.record(), d); }));
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(seen.asked, std::chrono::steady_clock::duration(2s));
  // The pause really elapses, so the whole task takes at least 2s.
  EXPECT_GE(took, 2s);
  EXPECT_TRUE(seen.slot_held_at_start);
  EXPECT_TRUE(seen.slot_held_at_end);
  EXPECT_FALSE(seen.exited_before_end) << "the exit follows the pause";
  // Exactly two lines by the end of the pause: the earlier status request and the quit line, with
  // nothing sent after them.
  EXPECT_EQ(seen.lines_at_end, (std::vector<std::string>{R"({"cmd":"status","id":1})", R"({"cmd":"shell.quit"})"}));
  EXPECT_EQ(app.backend().exit_code(), 0);
  EXPECT_TRUE(agent->reader_end()->ended()) << "the agent ended on the quit line";
  EXPECT_EQ(world.script.starts(), 1u);
}

TEST(TrayQuit, AnAgentThatHasAlreadyEndedStillGetsTheLineAndThePause) {
  World world;
  TrayTaskApp app(world.launch());
  auto agent = app.run(start_agent(app.handle()));
  ASSERT_TRUE(agent);
  // The agent has ended before Quit, yet the expectations below still require the full 2s pause
  // and exit code 0.
  app.run(end_agent(agent));

  PauseSeen seen;
  app.run(tray_quit_task(app.handle(), [&](auto d) { return watched_pause(&seen, &app, world.record(), d); }));
  EXPECT_EQ(seen.asked, std::chrono::steady_clock::duration(2s));
  EXPECT_EQ(app.backend().exit_code(), 0);
  EXPECT_EQ(world.script.starts(), 1u) << "quitting never starts an agent";
}

TEST(TrayQuit, APageRequestWaitingWhenQuitEndsTheAgentFailsAndStartsNoOther) {
  World world;
  // In this mode the agent answers nothing, so the request below stays pending until Quit ends the
  // agent.
  world.script.set_mode("QUORVAN_SIM_STALL_AFTER=0\n");  // answers nothing, ends on the quit line
  TrayTaskApp app(world.launch());
  auto waiting = app.start(agent_request(app.handle(), app.shell(), "status", nlohmann::json()));
  // A timeout after 300ms shows that the request is still waiting when Quit begins.
  ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout);

  app.run(tray_quit_task(app.handle(), [](auto d) { return runtime::sleep_for(d); }));
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  Result<nlohmann::json> outcome = waiting.get();
  ASSERT_FALSE(outcome.has_value());
  // The waiting request fails with kAgentNotRunning rather than restarting an agent, which keeps
  // the start count at 1.
  EXPECT_EQ(outcome.error(), agent::kAgentNotRunning);
  EXPECT_EQ(world.script.starts(), 1u) << "no agent is started once Quit has begun";
}

#if !defined(_WIN32)
// The agent stopped (SIGSTOP) after a 1 MB page call, whose line fills its input: "Quit" does not
// depend on it, so the exit comes after the quit line's deadline and the pause at the latest.
TEST(TrayQuit, AStoppedAgentWithAFullInputDoesNotHoldUpTheExit) {
  World world;
  TrayTaskApp app(world.launch());
  auto agent = app.run(started_and_answering(app.handle()));
  ASSERT_TRUE(agent);
  std::vector<int> running;
  // Zombie children ('Z') are skipped; exactly one live child must remain, and that child is the
  // agent.
  for (const auto& [pid, state] : quorvan::test::child_processes()) {
    if (state != 'Z') running.push_back(pid);
  }
  ASSERT_EQ(running.size(), 1u);
  const int pid = running[0];
  // SIGSTOP freezes the agent, so it reads nothing from its input.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // 1 << 20 gives 1,048,576 'x' characters, a line long enough to fill the agent's input so that
  // the write cannot finish.
  nlohmann::json big_args = {{"zz", std::string(std::size_t{1} << 20, 'x')}};
  auto big = app.start(agent::send_agent_request(agent, "status", std::move(big_args)));
  ASSERT_EQ(big.wait_for(200ms), std::future_status::timeout);

  const auto started = std::chrono::steady_clock::now();
  // Uses the default pause. The wait allows kQuitPause + kQuitLineDeadline + 3s before declaring
  // that Quit hung.
  auto quit = app.start(tray_quit_task(app.handle()));
  const bool ended = quit.wait_for(kQuitPause + agent::kQuitLineDeadline + 3s) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - started;
  ::kill(pid, SIGCONT);
  ASSERT_TRUE(ended) << "Quit waited for the stopped agent";
  const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  // The time taken is both stored as a test property and printed.
  RecordProperty("quit_ms", static_cast<int>(took_ms));
  std::cout << "Quit with a stopped agent and a full input took " << took_ms << " ms\n";
  // The tighter bound allows only 1s of slack over the pause plus the quit line's deadline.
  EXPECT_LT(took, kQuitPause + agent::kQuitLineDeadline + 1s);
  EXPECT_EQ(app.backend().exit_code(), 0);
}
#endif

TEST(TraySync, AsksTheRunningAgentForAManualSync) {
  World world;
  TrayTaskApp app(world.launch());
  // The slot starts empty, so sync starts the first agent; its first recorded line is the sync
  // request with id 1 and manual true.
  app.run(tray_sync_task(app.handle()));
  EXPECT_EQ(read_lines(world.record()), std::vector<std::string>{R"({"cmd":"sync","id":1,"manual":true})"});
  EXPECT_EQ(world.script.starts(), 1u) << "an empty slot gets its first agent";
}

TEST(TraySync, AfterTheAgentEndedItStartsNoNewOneAndTheDeadAgentGetsTheRequest) {
  World world;
  TrayTaskApp app(world.launch());
  auto agent = app.run(start_agent(app.handle()));
  ASSERT_TRUE(agent);
  app.run(end_agent(agent));

  // Two syncs after the agent has ended; neither may start a replacement.
  app.run(tray_sync_task(app.handle()));
  app.run(tray_sync_task(app.handle()));

  EXPECT_EQ(world.script.starts(), 1u);
  auto slot = app.run(slot_of(&app.shell()));
  ASSERT_TRUE(slot);
  EXPECT_EQ(*slot, agent) << "the slot keeps the agent that ended";
  // Only the quit line from end_agent appears; the syncs sent to the ended agent leave nothing in
  // the record.
  EXPECT_EQ(read_lines(world.record()), std::vector<std::string>{R"({"cmd":"shell.quit"})"});
  EXPECT_FALSE(app.backend().exit_code());
}

TEST(TraySync, ThroughTheMenuTheRequestGoesOutInTheBackground) {
  World world;
  TrayTaskApp app(world.launch());
  handle_tray_menu(app.handle(), "sync");
  // handle_tray_menu returns before the request is written, so this polls up to 500 × 10ms = 5s
  // for the first line.
  for (int i = 0; i < 500 && read_lines(world.record()).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_lines(world.record()), std::vector<std::string>{R"({"cmd":"sync","id":1,"manual":true})"});
}

}  // namespace
}  // namespace quorvan::shell

// The agent child on Windows: CreateProcess without a console, overlapped named pipes, stderr to
// NUL, the job that ends the child when its handle is released, and the wait on the process.
#include "agent/agent.hpp"
#include "agent/protocol.hpp"
#include "agent/start-failure.hpp"
#include "platform/child-process.hpp"
#include "platform/windows/windows-api.hpp"
#include "../../agent/task-helpers.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace quorvan::agent {
namespace {

using json = nlohmann::json;
using test::start_task;

const std::string kChild = std::string(QUORVAN_TEST_BIN_DIR) + "/agent_test_child.exe";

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

// A handle of our own on the child, to watch it after the platform's handle is gone.
HANDLE watch(const platform::ChildProcess& child) {
  return ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
}

std::optional<DWORD> exit_code_within(HANDLE process, DWORD milliseconds) {
  if (::WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return code;
}

class WindowsChild : public testing::Test {
 protected:
  void TearDown() override { runtime.stop(); }
  runtime::Runtime runtime{2};
};

TEST_F(WindowsChild, RequestsRepliesEventAndExitOverOverlappedPipes) {
  auto started = platform::spawn_piped({kChild, {"echo"}});
  ASSERT_TRUE(started) << platform::describe_os_error(started.error());
  platform::ChildProcess child = std::move(*started);
  Events events;
  auto agent = Agent::start(runtime.executor(), child.take_stdin(), child.take_stdout(), events.callback());
  auto exited = start_task(runtime.executor(), child.wait(runtime.executor()));

  // Several in flight at once, each matched to its reply by id.
  std::vector<std::future<Result<json>>> replies;
  for (int i = 0; i < 20; ++i) {
    replies.push_back(start_task(runtime.executor(), send_agent_request(agent, "status", json{{"v", i}})));
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(replies[i].wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(replies[i].get(), Result<json>(i));
  }

  // The quit line: the child answers with an event, then ends with 0, and the wait sees it.
  start_task(runtime.executor(), stop_agent(agent)).wait();
  ASSERT_EQ(exited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(exited.get(), Result<int>(0));
  EXPECT_TRUE(child.reaped());
  ASSERT_TRUE(start_task(runtime.executor(), agent->reader_end()->wait()).wait_for(std::chrono::seconds(20)) ==
              std::future_status::ready);
  const auto seen = events.snapshot();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["event"], "quit-seen");
  EXPECT_EQ(seen[0]["intact"], true);  // every line arrived whole
  EXPECT_EQ(seen[0]["ids"].size(), 20u);

  // The process has ended: a request fails as the shell expects.
  EXPECT_EQ(start_task(runtime.executor(), send_agent_request(agent, "status", {})).get(),
            Result<json>(fail("the agent is not running")));
}

TEST_F(WindowsChild, ExitCodeOfAChildThatEndsByItself) {
  auto started = platform::spawn_piped({kChild, {"exit-after", "1"}});
  ASSERT_TRUE(started);
  platform::ChildProcess child = std::move(*started);
  auto agent = Agent::start(runtime.executor(), child.take_stdin(), child.take_stdout(), nullptr);
  auto exited = start_task(runtime.executor(), child.wait(runtime.executor()));
  auto reply = start_task(runtime.executor(), send_agent_request(agent, "status", {}));
  ASSERT_EQ(exited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(exited.get(), Result<int>(3));
  // The reader saw the end of the output and failed the waiting request.
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(reply.get(), Result<json>(fail("the agent is not running")));
}

TEST_F(WindowsChild, ReleasingTheHandleWhileItRunsEndsTheChildWithCode1) {
  auto started = platform::spawn_piped({kChild, {"echo"}});
  ASSERT_TRUE(started);
  HANDLE process = watch(*started);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(exit_code_within(process, 200), std::nullopt);  // it waits for input
  *started = platform::ChildProcess();                      // released, kill flag set
  EXPECT_EQ(exit_code_within(process, 10000), 1u);
  ::CloseHandle(process);
}

TEST_F(WindowsChild, ClosingItsInputEndsTheChildAndClearsTheKillFlag) {
  auto started = platform::spawn_piped({kChild, {"echo"}});
  ASSERT_TRUE(started);
  platform::ChildProcess child = std::move(*started);
  HANDLE process = watch(child);
  platform::close_pipe(child.take_stdin());
  auto exited = start_task(runtime.executor(), child.wait(runtime.executor()));
  ASSERT_EQ(exited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(exited.get(), Result<int>(0));
  child = platform::ChildProcess();  // nothing left to end
  EXPECT_EQ(exit_code_within(process, 1000), 0u);
  ::CloseHandle(process);
}

TEST_F(WindowsChild, StartErrorsCarryTheSystemTextAndCode) {
  struct Case {
    std::filesystem::path program;
    std::string code;
  };
  const Case cases[] = {
      {std::string(QUORVAN_TEST_BIN_DIR) + "/no-such-agent.exe", "not_found"},
      {"C:\\no\\such\\folder\\quorvan-agent.exe", "not_found"},
      {"quorvan-agent-that-is-nowhere", "not_found"},
  };
  for (const auto& c : cases) {
    auto started = platform::spawn_piped({c.program, {"serve"}});
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(start_failure_code(started.error().code), c.code) << started.error().code;
    const std::string text = start_failure_text(StartError{StartError::Kind::system, started.error()});
    EXPECT_TRUE(text.starts_with("cannot start the sync agent: ")) << text;
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(started.error().code) + ")")) << text;
    EXPECT_GT(text.size(), std::string("cannot start the sync agent:  (os error 2)").size()) << text;
  }
}

TEST_F(WindowsChild, BareNameIsFoundBesideTheShellWithExeAdded) {
  auto started = platform::spawn_piped({"agent_test_child", {"exit"}});
  ASSERT_TRUE(started) << platform::describe_os_error(started.error());
  auto exited = start_task(runtime.executor(), started->wait(runtime.executor()));
  ASSERT_EQ(exited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(exited.get(), Result<int>(0));
}

}  // namespace
}  // namespace quorvan::agent

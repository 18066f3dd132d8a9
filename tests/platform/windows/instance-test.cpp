// One instance per user: a second process hands its arguments and working folder to the first
// over the named pipe and ends with 0; once the first has gone, the next start is the first.
#include "platform/windows/instance-claim.hpp"
#include "platform/windows/command-line.hpp"
#include "platform/windows/wide-text.hpp"
#include "platform/windows/windows-api.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace quorvan::platform {
namespace {

// Widened once because run_probe hands the path to CreateProcessW as wide text.
const std::wstring kProbe = widen(std::string(QUORVAN_TEST_BIN_DIR) + "/instance_probe.exe");

// Runs the probe with `args` in `cwd` and returns its exit code.
std::optional<DWORD> run_probe(const std::vector<std::wstring>& args, const std::wstring& cwd) {
  // The probe's own path comes first so the child's argument 0 is its path; join_command_line
  // quotes every element.
  std::vector<std::wstring> all{kProbe};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring line = join_command_line(all);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // A null application name makes the system take the program from the command line, which must be
  // a writable buffer. cwd becomes the probe's working folder, which it then hands over.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, cwd.c_str(), &startup,
                        &info)) {
    return std::nullopt;
  }
  ::CloseHandle(info.hThread);
  std::optional<DWORD> code;
  // After 30 seconds the probe is killed and no code is returned, so a stuck hand-over fails the
  // test instead of hanging it.
  if (::WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0) {
    DWORD value = 0;
    ::GetExitCodeProcess(info.hProcess, &value);
    code = value;
  } else {
    ::TerminateProcess(info.hProcess, 1);
    ::WaitForSingleObject(info.hProcess, 5000);
  }
  ::CloseHandle(info.hProcess);
  return code;
}

// Deliveries are appended under the mutex so the test thread can read the count while hand-overs
// arrive.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<InstanceHandOver> received;
  std::function<void(InstanceHandOver)> deliver() {
    return [this](InstanceHandOver hand_over) {
      std::lock_guard lock(mutex);
      received.push_back(std::move(hand_over));
      changed.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return received.size();
  }
};

// The process id keeps the instance name apart between test runs that overlap.
std::string unique_name(const char* what) {
  return std::string("quorvan-test-") + what + "-" + std::to_string(::GetCurrentProcessId());
}

TEST(SingleInstance, LaterStartsHandOverArgumentsAndFolder) {
  const std::string name = unique_name("hand-over");
  Inbox inbox;
  auto claim = claim_instance(name, current_process_hand_over(), inbox.deliver());
  ASSERT_TRUE(claim) << claim.error();
  // The first claimant gets the server that receives later hand-overs.
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceServer>>(*claim));

  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring cwd(temp);
  // Arguments of any kind: blanks, quotes, non-ASCII text, an empty one.
  EXPECT_EQ(run_probe({widen(name), L"--hidden", L"two words", L"say \"hi\"", L"Mar\u00EDa", L""}, cwd), 0u);
  EXPECT_EQ(run_probe({widen(name), L"again"}, cwd), 0u);

  // Both probes have exited with 0 by now, so both hand-overs are expected here.
  ASSERT_EQ(inbox.count(), 2u);
  const auto& first = inbox.received[0];
  // Seven elements: the probe path, the instance name and the five arguments passed after it.
  ASSERT_EQ(first.args.size(), 7u);
  EXPECT_TRUE(first.args[0].ends_with("instance_probe.exe")) << first.args[0];
  EXPECT_EQ(first.args[1], name);
  EXPECT_EQ(first.args[2], "--hidden");
  EXPECT_EQ(first.args[3], "two words");
  EXPECT_EQ(first.args[4], "say \"hi\"");
  // The literal is split because \xAD followed by "a" would be read as one longer hex escape.
  EXPECT_EQ(first.args[5],
            "Mar\xC3\xAD"
            "a");
  EXPECT_EQ(first.args[6], "");
  // Trailing backslashes are dropped on both sides, since GetTempPathW ends with one and the
  // handed-over folder may not.
  std::string expected_cwd = narrow(cwd);
  std::string got = first.cwd;
  while (expected_cwd.ends_with('\\')) expected_cwd.pop_back();
  while (got.ends_with('\\')) got.pop_back();
  EXPECT_EQ(got, expected_cwd);
  EXPECT_EQ(inbox.received[1].args.back(), "again");
}

TEST(SingleInstance, AfterTheFirstHasGoneTheNextStartIsTheFirst) {
  const std::string name = unique_name("after");
  {
    Inbox inbox;
    auto claim = claim_instance(name, current_process_hand_over(), inbox.deliver());
    ASSERT_TRUE(claim);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceServer>>(*claim));
  }
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  EXPECT_EQ(run_probe({widen(name)}, temp), 10u);
}

TEST(SingleInstance, HandOverLineRoundTripsAndRefusesOtherLines) {
  const InstanceHandOver sent{{"C:\\q.exe", "--hidden", "\"x\""}, "C:\\Users\\ana"};
  const auto back = decode_instance_hand_over(encode_instance_hand_over(sent));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, sent.args);
  EXPECT_EQ(back->cwd, sent.cwd);
  // Each line must be refused: an empty line, an array, a non-string argument, a missing cwd and
  // text that is not JSON.
  for (const char* line : {"", "[]", "{\"args\":[1],\"cwd\":\"\"}", "{\"args\":[]}", "not json"}) {
    EXPECT_FALSE(decode_instance_hand_over(line)) << line;
  }
}

}  // namespace
}  // namespace quorvan::platform

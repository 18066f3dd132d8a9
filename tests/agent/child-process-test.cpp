/*
 * Checks what a child started by the platform's spawn_piped inherits and reports on Linux, using
 * real programs that print what /proc shows of themselves: only descriptors 0 to 2, standard error
 * on /dev/null, SIGPIPE at its default. Other tests cover exit codes and deaths by signal, lookup
 * of a bare name, killing and reaping on early release, ending when the starting process is
 * killed, and exec failures returned as errors. run_to_end drives each short program: it closes
 * the child's input, reads its output to end of file, then awaits the child's wait() on a
 * one-thread runtime.
 */
#include "platform/child-process.hpp"
#include "test-app.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

namespace quorvan::platform {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Takes ownership of fd: reads until end of file or a read error, retrying reads cut short by a
// signal, then closes it.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Runs a program to its end and returns its standard output and exit code.
std::pair<std::string, int> run_to_end(ChildSpec spec) {
  auto child = spawn_piped(spec);
  EXPECT_TRUE(child.has_value());
  if (!child) return {"", -1};
  ::close(child->take_stdin());
  // The input is closed first, so a program that reads standard input sees its end; the output is
  // read whole before the wait, so a child filling the pipe cannot stall it.
  std::string out = read_all(child->take_stdout());
  runtime::Runtime rt(1);
  auto future = std::make_shared<std::promise<Result<int>>>();
  auto result = future->get_future();
  runtime::spawn(
      rt.executor(),
      [](ChildProcess& c, runtime::Executor ex, std::shared_ptr<std::promise<Result<int>>> p) -> runtime::Task<void> {
        p->set_value(co_await c.wait(ex));
      }(*child, rt.executor(), future));
  EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Result<int> code = result.get();
  EXPECT_TRUE(child->reaped());
  return {out, code.value_or(-1)};
}

TEST(ChildProcess, InheritsOnlyItsThreeStandardDescriptors) {
  // Opened without close-on-exec, as a careless library might.
  int stray = ::open("/dev/null", O_RDONLY);
  // The stray descriptor must lie above the standard three, or the listing could not tell it apart
  // from them.
  ASSERT_GE(stray, 3);
  auto [listing, code] = run_to_end({"/bin/ls", {"/proc/self/fd"}});
  ::close(stray);
  EXPECT_EQ(code, 0);
  // 3 is the folder that ls itself opens to list it.
  EXPECT_EQ(listing, "0\n1\n2\n3\n");
}

TEST(ChildProcess, ErrorOutputGoesToTheNullDevice) {
  auto [target, code] = run_to_end({"/bin/readlink", {"/proc/self/fd/2"}});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(target, "/dev/null\n");
}

TEST(ChildProcess, GetsSigpipeBackAtItsDefault) {
  std::signal(SIGPIPE, SIG_IGN);
  auto [status, code] = run_to_end({"/bin/grep", {"SigIgn", "/proc/self/status"}});
  ASSERT_EQ(code, 0);
  // SigIgn is a hex mask of ignored signals, bit n-1 for signal n: SIGPIPE, 13, is bit 12, 0x1000;
  // stoull skips the tab after the colon.
  const unsigned long long ignored = std::stoull(status.substr(status.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST(ChildProcess, ExitCodeAndSignalAreReported) {
  EXPECT_EQ(run_to_end({"/bin/sh", {"-c", "exit 7"}}).second, 7);
  // A death by signal comes back as 128 plus its number, 137 for SIGKILL.
  EXPECT_EQ(run_to_end({"/bin/sh", {"-c", "kill -9 $$"}}).second, 128 + SIGKILL);
}

TEST(ChildProcess, ABareNameIsLookedUpInThePath) { EXPECT_EQ(run_to_end({"true", {}}).second, 0); }

TEST(ChildProcess, ReleasedBeforeItsEndItIsKilledAndReaped) {
  auto child = spawn_piped({"/bin/sleep", {"30"}});
  ASSERT_TRUE(child.has_value());
  // The pid is kept because the assignment replaces the wrapper, whose process must be killed and
  // reaped by the time it returns.
  const int pid = child->pid();
  *child = ChildProcess();
  // Reaped: no such process, not even a zombie.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, EndsWhenTheProgramThatStartedItIsKilled) {
  // This test adopts the orphan, so that it can see it end and reap it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    // A stand-in for the shell: starts a child that would live for a long time, then waits to be
    // killed without a chance to end it.
    auto child = spawn_piped({"/bin/sleep", {"30"}});
    // -1 when the spawn failed, which the parent's ASSERT_GT catches.
    int pid = child ? child->pid() : -1;
    (void)!::write(fds[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  int agent = -1;
  ASSERT_EQ(::read(fds[0], &agent, sizeof agent), static_cast<ssize_t>(sizeof agent));
  ::close(fds[0]);
  ASSERT_GT(agent, 0);

  ::kill(shell, SIGKILL);
  // Reaping the shell orphans its child, which the subreaper setting hands to this process.
  ASSERT_EQ(::waitpid(shell, nullptr, 0), shell);
  int status = 0;
  pid_t reaped = 0;
  // Polls up to 500 times, 10 ms apart: about five seconds.
  for (int i = 0; i < 500 && reaped == 0; ++i) {
    reaped = ::waitpid(agent, &status, WNOHANG);
    if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child that outlived its starter is killed here so the test leaves nothing running.
  if (reaped == 0) {
    ::kill(agent, SIGKILL);
    ::waitpid(agent, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(reaped, agent) << "the child outlived the program that started it";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(ChildProcess, ExecFailuresComeBackFromTheStart) {
  TempDir dir;
  test::write_text(dir.path() / "plain", "#!/bin/sh\nexit 0\n");
  test::write_text(dir.path() / "garbage", "\x01\x02\x03 not a program\n", fs::perms::owner_all);
  // plain must fail with EACCES, so it is not executable, while garbage, written with owner_all,
  // is executable but not a format the kernel runs, so it fails with ENOEXEC.
  const std::pair<fs::path, int> cases[] = {
      {dir.path() / "missing", ENOENT},
      {dir.path() / "plain", EACCES},
      {dir.path(), EACCES},
      {dir.path() / "garbage", ENOEXEC},
  };
  for (const auto& [program, expected] : cases) {
    auto child = spawn_piped({program, {"serve"}});
    ASSERT_FALSE(child.has_value()) << program;
    EXPECT_EQ(child.error().code, expected) << program;
    EXPECT_EQ(describe_os_error(child.error()),
              std::string(std::strerror(expected)) + " (os error " + std::to_string(expected) + ")");
  }
  // None of the failed starts may leave a child behind.
  EXPECT_TRUE(test::child_processes().empty());
}

}  // namespace
}  // namespace quorvan::platform

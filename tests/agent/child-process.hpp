/*
 * Starts the test child with both standard streams piped and reaps it at the latest when the
 * wrapper goes; on Windows the class comes from a separate header. spawn makes two close-on-exec
 * pipes, has posix_spawn copy their child ends onto descriptors 0 and 1 with SIGPIPE back at its
 * default, and keeps the parent ends. running() polls waitpid without blocking and keeps the
 * status it reaps, wait() polls running() each millisecond up to a deadline, and the destructor
 * closes descriptors not taken and kills and reaps a child whose end was not seen.
 */
#pragma once
// Starts the test child with piped standard input and output, and always reaps it.
#if defined(_WIN32)
#include "child-process-windows.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvan::test {

class ChildProcess {
 public:
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // The source is left with pid -1, so its destructor neither kills nor waits.
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        stdin_fd_(std::exchange(other.stdin_fd_, -1)),
        stdout_fd_(std::exchange(other.stdout_fd_, -1)),
        status_(other.status_) {}
  ~ChildProcess() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  static std::optional<ChildProcess> spawn(const std::string& program, std::vector<std::string> args) {
    int input[2];
    int output[2];
    // Close-on-exec keeps the parent's ends out of the child; the copies dup2 makes at 0 and 1 do
    // not carry the flag, so only they reach it.
    if (::pipe2(input, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(output, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // the shell ignores it; the child must not inherit that
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    // Pointers are taken only after the insert, since inserting can move the strings and
    // invalidate earlier data() pointers; argv[0] is the program itself.
    args.insert(args.begin(), program);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp, so the program is not looked up in PATH; the error comes back
    // as the return value, not in errno.
    const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    // The child's ends are closed in the parent whether or not the spawn worked; kept open, the
    // output's write end would hide the child's end of file from the reader.
    if (error != 0) {
      ::close(input[1]);
      ::close(output[0]);
      return std::nullopt;
    }
    return ChildProcess(pid, input[1], output[0]);
  }

  int take_stdin() { return std::exchange(stdin_fd_, -1); }
  int take_stdout() { return std::exchange(stdout_fd_, -1); }

  // True while the process runs (reaps it when it has ended).
  bool running() {
    if (status_) return false;
    int status = 0;
    // waitpid returns the pid once it has reaped the child and 0 while it runs; the status is kept
    // because a reaped pid cannot be waited for again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }

  // Waits up to `limit` for the process to end; its exit code, or nullopt when it did not end.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The exit code, or -1 when the child ended by a signal.
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }

 private:
  ChildProcess(pid_t pid, int stdin_fd, int stdout_fd) : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd) {}

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::optional<int> status_;
};

inline std::string test_child_path() { return std::string(QUORVAN_TEST_BIN_DIR) + "/agent_test_child"; }

}  // namespace quorvan::test
#endif

/*
 * Spawns a program with posix_spawn, giving it this process's environment merged with per-test
 * overrides, standard input from /dev/null and standard error redirected to a file. wait polls
 * waitpid without blocking until the child ends or a time limit passes, and caches the status.
 * stop asks with SIGTERM and then forces with SIGKILL. The destructor kills and reaps any child
 * whose status was never collected, and the object cannot be copied, so one instance owns one
 * child.
 */
#pragma once
// Starts the real program with a chosen environment, its error output kept in a file, and always
// reaps it.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvan::testing {

class ChildProcess {
 public:
  // env entries override or (with nullopt) remove variables of this process's environment.
  ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env,
               std::string stderr_path)
      : stderr_path_(std::move(stderr_path)) {
    // The map keeps one value per name, so an override replaces the inherited value and the
    // child's environment comes out sorted by name; entries without '=' are dropped.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env) {
      if (value) {
        merged[key] = *value;
      } else {
        merged.erase(key);
      }
    }
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : merged) env_strings.push_back(key + "=" + value);
    // envp and args point into env_strings and argv, which stay alive until posix_spawn returns;
    // both arrays end with the null pointer that spawn requires.
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptor 2 is opened on stderr_path_ (created or truncated, mode 0600) and
    // descriptor 0 on /dev/null, so the child never reads the test's input.
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn does not search PATH, so args[0] must be a usable path; on failure pid_ is set
    // to -1 and started() reports false.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    // Only a child not yet reaped through wait is killed, and the blocking waitpid after SIGKILL
    // reaps it so no zombie is left.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit code, or nullopt when it did not end in time (or ended by a signal: -signal).
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child runs, so the loop sleeps 20 ms between
      // checks until the deadline.
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // A death by signal is stored as the negative signal number, so SIGKILL (9) becomes -9.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  void stop() {
    // Does nothing once the child has ended. Otherwise it allows 5 seconds after SIGTERM, then
    // sends SIGKILL and waits up to 5 more to reap.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      if (!wait(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(5));
      }
    }
  }

  std::string error_output() const {
    // Reads the whole file on every call, so it returns everything the child has written so far.
    std::ifstream in(stderr_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  // Set once the child is reaped; the destructor and stop use it to skip killing.
  std::optional<int> status_;
  std::string stderr_path_;
};

}  // namespace quorvan::testing

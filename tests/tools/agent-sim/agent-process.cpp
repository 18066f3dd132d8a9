/*
 * Runs the agent binary as a POSIX child process, with pipes for its standard input and output and
 * its error output sent to /dev/null. The constructor spawns it. send_raw and close_input feed its
 * input, line buffers its output and splits it into lines, and wait polls for its exit status. The
 * destructor closes input, waits, kills the child if needed and reaps it.
 */
#include "agent-process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quorvan::agent_sim::test {

std::string agent_binary() { return std::string(QUORVAN_TEST_BIN_DIR) + "/quorvan-agent"; }

std::filesystem::path make_temp_dir(const std::string& prefix) {
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder; on failure the empty
  // path is returned.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::pair<std::string, std::string> data_home_variable(const std::filesystem::path& folder) {
  return {"XDG_DATA_HOME", folder.string()};
}

bool exited_with(std::optional<int> status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

bool aborted(std::optional<int> status) { return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT; }

AgentProcess::AgentProcess(std::vector<std::string> args, const std::map<std::string, std::string>& env) {
  int in[2], out[2];
  // O_CLOEXEC keeps the test's pipe ends out of the child, while the dup2 actions give the child
  // descriptors 0 and 1 without that flag. Without it the child would hold the write end of its
  // own input and never see end of input.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  // Inherited entries whose name (the text up to the first '=') is a key of env are dropped, and
  // env is appended. envp points into env_text's strings, so env_text must outlive posix_spawn.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (!env.contains(name)) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = agent_binary();
  std::vector<char*> argv{binary.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // On failure pid_ stays -1, while in_ and out_ are still set below.
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

// Only a child whose status wait() has not already collected is waited for: up to 3 s after its
// input closes, then SIGKILL and a blocking waitpid, retried on EINTR, to reap it.
AgentProcess::~AgentProcess() {
  close_input();
  if (pid_ > 0 && !status_) {
    if (!wait(std::chrono::seconds(3))) {
      ::kill(static_cast<pid_t>(pid_), SIGKILL);
      int status = 0;
      while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (out_ >= 0) ::close(static_cast<int>(out_));
}

void AgentProcess::send_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (in_ >= 0 && done < bytes.size()) {
    ssize_t n = ::write(static_cast<int>(in_), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void AgentProcess::close_input() {
  if (in_ >= 0) ::close(static_cast<int>(in_));
  in_ = -1;
}

// buffer_ keeps unreturned bytes across calls. poll waits up to the time left, and read returning
// 0 marks end of output.
std::optional<std::string> AgentProcess::line(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string text = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return text;
    }
    if (eof_) {
      if (buffer_.empty()) return std::nullopt;
      unterminated_ = true;
      return std::exchange(buffer_, {});
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{static_cast<int>(out_), POLLIN, 0};
    int n = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the time ran out; any other poll error also ends the call with nothing.
    if (n <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t got = ::read(static_cast<int>(out_), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) eof_ = true;
    else buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

// waitpid with WNOHANG returns 0 while the child runs, so it is polled every 10 ms until the
// deadline. An error other than EINTR gives nullopt.
std::optional<int> AgentProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == static_cast<pid_t>(pid_)) {
      status_ = status;
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quorvan::agent_sim::test

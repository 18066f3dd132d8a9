#pragma once
// The test child on Windows, started through the platform layer (overlapped pipes, no console,
// its own job). The kill flag ends it when the test lets go of it early.
#include "platform/child-process.hpp"
#include "platform/windows/windows-api.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::test {

class ChildProcess {
 public:
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // The handles move with the process: a moved-from wrapper must not close them.
  ChildProcess(ChildProcess&& other) noexcept
      : process_(std::move(other.process_)),
        stdin_(std::exchange(other.stdin_, platform::no_pipe())),
        stdout_(std::exchange(other.stdout_, platform::no_pipe())),
        watch_(std::exchange(other.watch_, nullptr)) {}
  ~ChildProcess() {
    platform::close_pipe(stdin_);
    platform::close_pipe(stdout_);
    if (watch_ != nullptr) ::CloseHandle(watch_);
  }

  static std::optional<ChildProcess> spawn(const std::string& program, std::vector<std::string> args) {
    auto started = platform::spawn_piped({program, std::move(args)});
    if (!started) return std::nullopt;
    return ChildProcess(std::move(*started));
  }

  platform::PipeHandle take_stdin() { return std::exchange(stdin_, platform::no_pipe()); }
  platform::PipeHandle take_stdout() { return std::exchange(stdout_, platform::no_pipe()); }

  bool running() { return ::WaitForSingleObject(watch_, 0) == WAIT_TIMEOUT; }

  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (::WaitForSingleObject(watch_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(watch_, &code);
    return static_cast<int>(code);
  }

 private:
  explicit ChildProcess(platform::ChildProcess process)
      : process_(std::move(process)),
        stdin_(process_.take_stdin()),
        stdout_(process_.take_stdout()),
        watch_(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                             static_cast<DWORD>(process_.pid()))) {}

  platform::ChildProcess process_;
  platform::PipeHandle stdin_;
  platform::PipeHandle stdout_;
  HANDLE watch_;
};

inline std::string test_child_path() { return std::string(QUORVAN_TEST_BIN_DIR) + "/agent_test_child.exe"; }

}  // namespace quorvan::test

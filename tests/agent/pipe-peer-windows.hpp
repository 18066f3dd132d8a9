#pragma once
// The agent's ends of the two pipes on Windows: the shell's ends are overlapped, as a started
// agent's would be; the test's own ends are plain synchronous handles.
#include "platform/windows/pipe-pair.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace quorvan::test {

class PipePeer {
 public:
  PipePeer() {
    const auto input = platform::create_pipe_pair(platform::ShellEnd::writes, false);
    const auto output = platform::create_pipe_pair(platform::ShellEnd::reads, false);
    shell_stdin_ = input.shell;
    from_shell_ = input.other;
    shell_stdout_ = output.shell;
    to_shell_ = output.other;
  }
  PipePeer(const PipePeer&) = delete;
  PipePeer& operator=(const PipePeer&) = delete;
  ~PipePeer() {
    close_output();
    close_input();
    close(shell_stdin_);
    close(shell_stdout_);
  }

  HANDLE take_shell_stdin() { return std::exchange(shell_stdin_, INVALID_HANDLE_VALUE); }
  HANDLE take_shell_stdout() { return std::exchange(shell_stdout_, INVALID_HANDLE_VALUE); }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      DWORD n = 0;
      if (!::WriteFile(to_shell_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) || n == 0) return false;
      bytes.remove_prefix(n);
    }
    return true;
  }

  // The next line the shell wrote (with its line feed), or nullopt at the end or after 10 s.
  std::optional<std::string> read_line() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const auto lf = buffered_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffered_.substr(0, lf + 1);
        buffered_.erase(0, lf + 1);
        return line;
      }
      DWORD available = 0;
      if (!::PeekNamedPipe(from_shell_, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
      if (available == 0) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      char chunk[65536];
      DWORD n = 0;
      if (!::ReadFile(from_shell_, chunk, sizeof chunk, &n, nullptr) || n == 0) return std::nullopt;
      buffered_.append(chunk, n);
    }
  }

  // True when the shell has closed its end of the input pipe (reads see the end).
  bool input_closed() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(from_shell_, nullptr, 0, nullptr, &available, nullptr)) return true;
      if (available > 0) return false;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void close_output() { close(to_shell_); }
  void close_input() { close(from_shell_); }

 private:
  static void close(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  HANDLE from_shell_ = INVALID_HANDLE_VALUE;
  HANDLE shell_stdin_ = INVALID_HANDLE_VALUE;
  HANDLE shell_stdout_ = INVALID_HANDLE_VALUE;
  HANDLE to_shell_ = INVALID_HANDLE_VALUE;
  std::string buffered_;
};

}  // namespace quorvan::test

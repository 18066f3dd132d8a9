#pragma once
// The agent's ends of the two pipes, played by the test itself: it reads the shell's request
// lines and writes whatever output a case needs.
#if defined(_WIN32)
#include "pipe-peer-windows.hpp"
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::test {

class PipePeer {
 public:
  PipePeer() {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    from_shell_ = input[0];
    shell_stdin_ = input[1];
    shell_stdout_ = output[0];
    to_shell_ = output[1];
  }
  PipePeer(const PipePeer&) = delete;
  PipePeer& operator=(const PipePeer&) = delete;
  ~PipePeer() {
    close_output();
    close_input();
    close_fd(shell_stdin_);
    close_fd(shell_stdout_);
  }

  // The shell's ends, handed to the Agent (which then owns them).
  int take_shell_stdin() { return std::exchange(shell_stdin_, -1); }
  int take_shell_stdout() { return std::exchange(shell_stdout_, -1); }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(to_shell_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next line the shell wrote (with its line feed), or nullopt at the end or after 10 s.
  std::optional<std::string> read_line() {
    for (;;) {
      const auto lf = buffered_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffered_.substr(0, lf + 1);
        buffered_.erase(0, lf + 1);
        return line;
      }
      pollfd p{from_shell_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(from_shell_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // True when the shell has closed its end of the input pipe (reads see the end).
  bool input_closed() {
    pollfd p{from_shell_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char byte;
    return ::read(from_shell_, &byte, 1) == 0;
  }

  void close_output() { close_fd(to_shell_); }
  void close_input() { close_fd(from_shell_); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  int from_shell_ = -1;
  int shell_stdin_ = -1;
  int shell_stdout_ = -1;
  int to_shell_ = -1;
  std::string buffered_;
};

}  // namespace quorvan::test
#endif

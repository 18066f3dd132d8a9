/*
 * Implements the operating-system layer with POSIX calls on raw descriptors. Writes and reads loop
 * until every byte is moved, retry calls cut short by a signal, and report errno values rather
 * than throwing. Input pairs standard input with a non-blocking wake pipe, so interrupt, from any
 * thread, wakes a reader blocked in poll. The wake byte is never drained, so every later read
 * returns -1 too.
 */
#include "os/system.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvan::agent_sim::os {

// With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the process.
void prepare_standard_streams() { std::signal(SIGPIPE, SIG_IGN); }

void disable_core_dumps() {
  // The soft and hard limits are both zero, so no core file can be written.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
}

// The request for 1 MiB may be refused or unsupported; the result is ignored, and then the pipe
// keeps its size.
void enlarge_output_pipe() { (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20); }

int process_id() { return static_cast<int>(::getpid()); }

std::tm utc_time(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

std::string error_text(int error) { return std::strerror(error); }

namespace {

// write may take only part of the buffer, so the loop resends the rest; a 10-byte buffer and a
// 4-byte write leave 6 for the next round.
bool write_all(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode, bool sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  int error = 0;
  if (write_all(fd, bytes, error) && sync && ::fsync(fd) != 0) error = errno;
  // The descriptor is closed on every path, and a close error counts only when nothing failed
  // earlier.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

FileRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  FileRead r;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    r.not_file = true;
    return r;
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    r.too_big = true;
    return r;
  }
  // The loop stops early at end of file or on a read error, and the final resize keeps just the
  // bytes read, so a file that shrank gives a shorter result with no error.
  r.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < r.bytes.size()) {
    const ssize_t n = ::read(fd, r.bytes.data() + done, r.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  r.bytes.resize(done);
  ::close(fd);
  return r;
}

bool can_read(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO with no writer from blocking the check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::size_t write_output(const char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes, size);
    // Makes one write only, so the caller loops over the rest; 0 covers any error but EINTR.
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

AppendFile::AppendFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) open_error_ = errno;
  handle_ = fd;
}

AppendFile::~AppendFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool AppendFile::is_open() const { return handle_ >= 0; }

void AppendFile::append(std::string_view bytes) {
  if (handle_ < 0) return;
  int ignored = 0;
  (void)write_all(static_cast<int>(handle_), bytes, ignored);
}

// The reading thread waits in poll for the input or for a byte on the wake pipe.
struct Input::State {
  int wake[2] = {-1, -1};
};

Input::Input() : state_(std::make_shared<State>()) {
  if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) state_->wake[0] = state_->wake[1] = -1;
}

Input::~Input() {
  if (state_->wake[0] >= 0) ::close(state_->wake[0]);
  if (state_->wake[1] >= 0) ::close(state_->wake[1]);
}

void Input::interrupt() {
  if (state_->wake[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(state_->wake[1], &byte, 1);
  }
}

std::ptrdiff_t Input::read(char* buffer, std::size_t size) {
  const int wake = state_->wake[0];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(fds, wake >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // The wake pipe is checked before the input, so an interrupt wins even when input is ready
    // too.
    if (wake >= 0 && (fds[1].revents & POLLIN)) return -1;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = ::read(STDIN_FILENO, buffer, size);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return -1;
      }
      return got;
    }
  }
}

}  // namespace quorvan::agent_sim::os

#include "line-io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quorvan::agent_sim {

LineReader::LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

LineReader::~LineReader() {
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

void LineReader::interrupt() {
  if (wake_[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
  }
}

std::optional<LineReader::Line> LineReader::next() {
  bool cut = false;
  for (;;) {
    auto nl = buffer_.find('\n', scanned_);
    if (nl != std::string::npos) {
      Line line{buffer_.substr(0, nl), cut};
      buffer_.erase(0, nl + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size();
    if (eof_) {
      if (buffer_.empty()) return std::nullopt;
      Line line{std::move(buffer_), cut};
      buffer_.clear();
      scanned_ = 0;
      return line;
    }
    if (buffer_.size() > max_line_) {
      // Keep the head (the command) and the tail (where the id of a sorted request stands).
      constexpr std::size_t keep = 64 * 1024;
      buffer_.erase(keep, buffer_.size() - 2 * keep);
      scanned_ = buffer_.size();
      cut = true;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) return std::nullopt;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[65536];
      ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::nullopt;
      }
      if (got == 0) eof_ = true;
      else buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
}

bool LineWriter::write(std::string_view text, bool terminate) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  if (terminate) line.push_back('\n');
  bool ok = write_all(line);
  if (!ok || !terminate) closed_ = true;
  return ok;
}

bool LineWriter::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool LineWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace quorvan::agent_sim

/*
 * LineReader gathers standard-input chunks in a buffer and returns one line per call to next,
 * cutting over-long lines; LineWriter sends each line with its line feed in one write under a
 * lock, so threads cannot interleave output.
 */
#include "line-io.hpp"

namespace quorvan::agent_sim {

LineReader::LineReader(std::size_t max_line) : max_line_(max_line) {}

void LineReader::interrupt() { input_.interrupt(); }

std::optional<LineReader::Line> LineReader::next() {
  bool cut = false;
  for (;;) {
    // Only bytes not yet searched are scanned, so a long line arriving in many chunks is not
    // rescanned from its start.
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
      // Drops the middle and keeps the first and last 64 KiB; the buffer is cut again each time it
      // regrows past max_line_, so the tail holds the latest bytes.
      buffer_.erase(keep, buffer_.size() - 2 * keep);
      scanned_ = buffer_.size();
      cut = true;
    }
    char chunk[65536];
    const std::ptrdiff_t got = input_.read(chunk, sizeof chunk);
    // A read error discards whatever is buffered.
    if (got < 0) return std::nullopt;
    if (got == 0) eof_ = true;
    else buffer_.append(chunk, static_cast<std::size_t>(got));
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
  // An unterminated line ends all further output, just as a failed write does.
  if (!ok || !terminate) closed_ = true;
  return ok;
}

bool LineWriter::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool LineWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = os::write_output(bytes.data(), bytes.size());
    // Zero bytes written counts as failure; a partial write continues with the rest.
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace quorvan::agent_sim

#pragma once
// Whole-line input and output over the standard streams.
#include "os/system.hpp"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::agent_sim {

// Reads lines from the standard input with a blocking loop that another thread can end at any
// time.
class LineReader {
 public:
  // Lines longer than `max_line` are cut: the reader keeps their first bytes and reports them as
  // too long, so the caller can still answer them.
  explicit LineReader(std::size_t max_line = 256u << 20);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  struct Line {
    std::string text;       // without the line feed
    bool too_long = false;  // `text` holds only the first bytes and the last ones
  };
  // The next line; nothing at the end of the input, on a read error, or after `interrupt`.
  // Bytes after the last line feed form one last line.
  std::optional<Line> next();
  // Makes `next` return nothing now and from then on; callable from any thread.
  void interrupt();

 private:
  os::Input input_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

// Writes whole lines to the standard output under one lock so that no two lines ever interleave.
class LineWriter {
 public:
  // Writes `text` and, unless `terminate` is false, a line feed. False when the output is closed
  // or the write failed; after a failure or an unterminated line nothing more is written.
  bool write(std::string_view text, bool terminate = true);
  bool closed() const;

 private:
  bool write_all(std::string_view bytes);
  mutable std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace quorvan::agent_sim

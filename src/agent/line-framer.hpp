#pragma once
// Cuts the agent's output into lines: a line ends at a line feed, and a carriage return right
// before that line feed goes with it; bytes after the last line feed form one last line when the
// output ends. Lines have no length limit. A line that is not valid UTF-8 stops the framing.
#include <string>
#include <string_view>

namespace quorvan::agent {

class LineFramer {
 public:
  // Calls on_line(std::string_view) for every line completed by `chunk`, in order. on_line returns
  // false to stop. Returns false once framing has stopped (a line was not UTF-8 or on_line said
  // stop); later calls do nothing and return false.
  template <class OnLine>
  bool feed(std::string_view chunk, OnLine&& on_line);

  // The output ended: hands over the last line when bytes are left after the last line feed.
  template <class OnLine>
  bool finish(OnLine&& on_line);

 private:
  template <class OnLine>
  bool deliver(std::string_view line, bool ended_by_line_feed, OnLine& on_line);

  std::string partial_;  // bytes of a line whose line feed has not arrived yet
  bool stopped_ = false;
};

bool line_is_utf8(std::string_view line);

template <class OnLine>
bool LineFramer::deliver(std::string_view line, bool ended_by_line_feed, OnLine& on_line) {
  if (ended_by_line_feed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line_is_utf8(line) || !on_line(line)) {
    stopped_ = true;
    partial_.clear();
    partial_.shrink_to_fit();
  }
  return !stopped_;
}

template <class OnLine>
bool LineFramer::feed(std::string_view chunk, OnLine&& on_line) {
  while (!stopped_ && !chunk.empty()) {
    const auto lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
      partial_.append(chunk);
      break;
    }
    if (partial_.empty()) {
      // The common case: the whole line is inside this chunk, no copy.
      deliver(chunk.substr(0, lf), true, on_line);
    } else {
      partial_.append(chunk.substr(0, lf));
      std::string line = std::move(partial_);
      partial_.clear();
      deliver(line, true, on_line);
    }
    chunk.remove_prefix(lf + 1);
  }
  return !stopped_;
}

template <class OnLine>
bool LineFramer::finish(OnLine&& on_line) {
  if (stopped_) return false;
  if (!partial_.empty()) {
    std::string line = std::move(partial_);
    partial_.clear();
    deliver(line, false, on_line);
  }
  stopped_ = true;
  return true;
}

}  // namespace quorvan::agent

/*
 * Turns command outcomes into single JSON lines on the shared writer. A reply may wait on the
 * scheduler for reply_delay, then enqueue either passes it on or holds groups of `reorder` lines
 * and writes each group backwards. deliver counts every reply and injects the chosen faults at the
 * chosen count, while events skip all of this.
 */
#include "output.hpp"

#include <algorithm>

namespace quorvan::agent_sim {

Output::Output(LineWriter& writer, Scheduler& scheduler, const Options& options, std::function<void()> end)
    : writer_(writer), scheduler_(scheduler), options_(options), end_(std::move(end)) {}

std::string Output::compact(const nlohmann::json& value) {
  // Invalid UTF-8 in strings is replaced instead of throwing, so a bad value still yields a line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Output::reply(const nlohmann::json& id, Outcome outcome) {
  if (id.is_null()) return;
  nlohmann::json line = {{"id", id}, {"ok", outcome.ok}};
  if (outcome.ok) line["result"] = std::move(outcome.value);
  else line["error"] = std::move(outcome.error);
  std::string text = compact(line);
  if (options_.reply_delay.count() > 0) {
    scheduler_.after(options_.reply_delay, [this, text = std::move(text)]() mutable { enqueue(std::move(text)); });
  } else {
    enqueue(std::move(text));
  }
}

void Output::event(const nlohmann::json& event) { writer_.write(compact(event)); }

void Output::enqueue(std::string line) {
  std::lock_guard lock(mutex_);
  // Both 0 and 1 mean no reordering, since a group of one is already in order.
  if (options_.reorder < 2) {
    deliver(line);
    return;
  }
  held_.push_back(std::move(line));
  if (held_.size() >= options_.reorder) {
    flush_held();
    return;
  }
  if (held_.size() == 1) {
    // A group that never fills is let go after a while, so no caller waits for ever.
    auto generation = held_generation_;
    scheduler_.after(std::chrono::milliseconds(300), [this, generation] {
      std::lock_guard inner(mutex_);
      // Each flush raises the generation, so the timer of a group that already filled does
      // nothing; with reorder 3, lines A, B, C go out as C, B, A.
      if (generation == held_generation_) flush_held();
    });
  }
}

void Output::flush_held() {
  ++held_generation_;
  auto lines = std::move(held_);
  held_.clear();
  std::reverse(lines.begin(), lines.end());
  for (const auto& line : lines) deliver(line);
}

void Output::deliver(const std::string& line) {
  ++replies_written_;
  // Counting starts at 1, so the reply numbered unterminated_after goes out without its line end,
  // and end_ then stops the program.
  if (options_.unterminated_after && replies_written_ == *options_.unterminated_after) {
    writer_.write(line, /*terminate=*/false);
    end_();
    return;
  }
  writer_.write(line);
  if (options_.bad_utf8_after && replies_written_ == *options_.bad_utf8_after) invalid_utf8_line();
}

void Output::invalid_utf8_line() {
  // A lone continuation byte and a truncated sequence: never valid UTF-8.
  writer_.write("{\"event\":\"chat.synced\",\"note\":\"\x80\xC3(\"}");
}

}  // namespace quorvan::agent_sim

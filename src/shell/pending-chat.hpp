#pragma once
// The chat whose notification was shown last, waiting for the window to gain focus. A plain
// mutex: it is held only for one put or take, never across a wait.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace quorvan::shell {

class PendingChat {
 public:
  using Clock = std::chrono::steady_clock;

  struct Entry {
    std::string conversation_id;
    Clock::time_point shown_at;
  };

  // Replaces whatever was pending.
  void put(std::string conversation_id, Clock::time_point shown_at) {
    std::lock_guard lock(mutex_);
    entry_ = Entry{std::move(conversation_id), shown_at};
  }

  // Empties the slot and returns what it held.
  std::optional<Entry> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entry_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<Entry> entry_;
};

}  // namespace quorvan::shell

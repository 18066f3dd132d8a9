/*
 * Serialises each step of the chat-toast coalescer under one mutex and tracks whether a timer is
 * running, so the caller starts at most one timer while toasts are held back and take_due stops it
 * once nothing more is due.
 */
#include "shell/chat-toasts.hpp"

namespace quorvan::shell {

ChatToasts::Offered ChatToasts::offer(const std::string& tag, ChatNotificationText text, bool keep_private,
                                      ChatToastCoalescer::Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Offered offered;
  offered.now = coalescer_.offer(tag, std::move(text), keep_private, now);
  // Only the offer that first finds something held while no timer runs gets start_timer; later
  // offers leave it false.
  if (coalescer_.next_due() && !timer_running_) {
    timer_running_ = true;
    offered.start_timer = true;
  }
  return offered;
}

ChatToasts::Due ChatToasts::take_due(ChatToastCoalescer::Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Due due;
  due.shows = coalescer_.take_due(now);
  due.next = coalescer_.next_due();
  // With the flag cleared, the next offer that holds something back asks for a fresh timer.
  if (!due.next) timer_running_ = false;
  return due;
}

void ChatToasts::clear() {
  std::lock_guard lock(mutex_);
  coalescer_.clear();
}

}  // namespace quorvan::shell

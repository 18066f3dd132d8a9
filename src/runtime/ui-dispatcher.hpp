#pragma once
// The way background code hands work to the UI (main) thread. The GTK backend posts into the
// GLib main loop; tests use QueuedUiDispatcher and run the queue themselves.
#include <deque>
#include <functional>
#include <mutex>

namespace quorvan::runtime {

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  // Queues fn to run on the UI thread; callable from any thread. Never runs fn inline.
  virtual void post(std::function<void()> fn) = 0;
};

// A dispatcher for tests: posted work waits until the test calls run_pending().
class QueuedUiDispatcher final : public UiDispatcher {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  // Runs everything queued so far (and what that queues in turn); returns how many ran.
  std::size_t run_pending() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return ran;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      ++ran;
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace quorvan::runtime

#pragma once
// Hands work to the thread of the Win32 message loop: queued functions run in the window
// procedure of a message-only window that belongs to that thread.
#include "framework/win32/window-target.hpp"
#include "runtime/ui-dispatcher.hpp"

#include <deque>
#include <functional>
#include <mutex>

namespace quorvan::framework::win32 {

class MessageDispatcher final : public runtime::UiDispatcher, private WindowTarget {
 public:
  MessageDispatcher() = default;
  ~MessageDispatcher() override;
  MessageDispatcher(const MessageDispatcher&) = delete;
  MessageDispatcher& operator=(const MessageDispatcher&) = delete;

  // On the loop's thread: creates the message-only window. Work posted before runs once the loop
  // does. False when the window cannot be created.
  [[nodiscard]] bool attach();
  // On the loop's thread: destroys the window; work still queued is dropped with the dispatcher.
  void detach();

  // Any thread; never blocks and never runs fn inline. One function runs per message, so work
  // queued behind a function that opens a modal dialog still runs in the dialog's own loop.
  void post(std::function<void()> fn) override;

 private:
  LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  void run_one();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  HWND window_ = nullptr;                    // guarded by mutex_
  bool signalled_ = false;                   // a run message is on its way; guarded by mutex_
};

}  // namespace quorvan::framework::win32

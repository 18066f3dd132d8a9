#include "framework/win32/message-dispatcher.hpp"

namespace quorvan::framework::win32 {
namespace {
constexpr UINT kRunQueued = WM_APP + 0x51;
}

MessageDispatcher::~MessageDispatcher() { detach(); }

bool MessageDispatcher::attach() {
  WindowShape shape;
  shape.class_name = L"QuorvanDispatcher";
  shape.parent = HWND_MESSAGE;
  HWND window = create_target_window(shape, this);
  if (window == nullptr) return false;
  std::lock_guard lock(mutex_);
  window_ = window;
  if (!queue_.empty() && !signalled_) signalled_ = ::PostMessageW(window_, kRunQueued, 0, 0) != 0;
  return true;
}

void MessageDispatcher::detach() {
  HWND window = nullptr;
  {
    std::lock_guard lock(mutex_);
    window = window_;
    window_ = nullptr;
    signalled_ = false;
  }
  if (window != nullptr) ::DestroyWindow(window);
}

void MessageDispatcher::post(std::function<void()> fn) {
  if (!fn) return;
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  if (window_ != nullptr && !signalled_) signalled_ = ::PostMessageW(window_, kRunQueued, 0, 0) != 0;
}

LRESULT MessageDispatcher::on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRunQueued) return ::DefWindowProcW(window, message, wparam, lparam);
  run_one();
  return 0;
}

void MessageDispatcher::run_one() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    signalled_ = false;
    if (queue_.empty()) return;
    fn = std::move(queue_.front());
    queue_.pop_front();
    // The next message is posted before fn runs: fn may enter a modal loop (a dialog) that
    // dispatches messages until it returns.
    if (!queue_.empty() && window_ != nullptr) signalled_ = ::PostMessageW(window_, kRunQueued, 0, 0) != 0;
  }
  try {
    fn();
  } catch (...) {
    // Nothing may unwind into the window procedure; posted work reports its failures as values.
  }
}

}  // namespace quorvan::framework::win32

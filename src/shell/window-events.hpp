#pragma once
// The window-event hook: closing only hides the window; gaining focus may open a chat.
#include "framework/app-handle.hpp"
#include "framework/window-event.hpp"
#include "shell/pending-chat.hpp"

#include <chrono>
#include <functional>

namespace quorvan::shell {

// A notified chat this old or older is not opened on focus.
inline constexpr std::chrono::seconds kOpenChatBound{120};

// The monotonic clock the hook reads; tests pass a fixed one.
using MonotonicNow = std::function<PendingChat::Clock::time_point()>;

void handle_window_event(const framework::AppHandle& app, framework::WindowEvent& event);
void handle_window_event_at(const framework::AppHandle& app, framework::WindowEvent& event, const MonotonicNow& now);

}  // namespace quorvan::shell

#pragma once
// The window-event hook: closing only hides the window; gaining focus may open a chat.
#include "framework/app-handle.hpp"
#include "framework/window-event.hpp"

#include <chrono>

namespace quorvan::shell {

// A notified chat older than this is not opened on focus.
inline constexpr std::chrono::seconds kOpenChatBound{120};

void handle_window_event(framework::AppHandle app, framework::WindowEvent& event);

}  // namespace quorvan::shell

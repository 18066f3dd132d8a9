#pragma once
// The backends' calls into the application's hooks. They are made from inside the platform's own
// event handling, so nothing a hook throws may unwind through it.
#include "framework/app-handle.hpp"
#include "framework/window-event.hpp"

namespace quorvan::framework {

// The setup hook's result; no hook is success, and a throw is the error "the setup hook failed".
[[nodiscard]] Status run_setup_hook(const AppHandle& app);

// The window-event hook, if any.
void run_window_event_hook(const AppHandle& app, WindowEvent& event);

}  // namespace quorvan::framework

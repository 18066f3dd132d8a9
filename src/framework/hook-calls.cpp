#include "framework/hook-calls.hpp"

#include "framework/app-core.hpp"

namespace quorvan::framework {

Status run_setup_hook(const AppHandle& app) {
  const auto& setup = app.core().hooks().setup;
  if (!setup) return {};
  try {
    return setup(app);
  } catch (...) {
    return fail("the setup hook failed");
  }
}

void run_window_event_hook(const AppHandle& app, WindowEvent& event) {
  const auto& hook = app.core().hooks().window_event;
  if (!hook) return;
  try {
    hook(app, event);
  } catch (...) {
    // The hook reports nothing; an escaping exception must not unwind through the platform.
  }
}

}  // namespace quorvan::framework

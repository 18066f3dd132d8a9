#pragma once
// The setup hook: runs once on the main thread when the loop is ready and "main" exists, invisible.
// Turns start at login on the first time, removes what cut-short settings saves left behind, puts
// the icon in the tray, starts the power loop and the update loop, and shows the window unless the
// start was hidden.
#include "framework/app-handle.hpp"
#include "runtime/runtime.hpp"

#include <functional>
#include <string_view>

namespace quorvan::shell {

// Its presence in the application local data folder means start at login was turned on once.
inline constexpr std::string_view kAutostartMarker = "autostart-default-applied";

// Fails only when the tray icon cannot be made; that error makes the start fail.
[[nodiscard]] Status setup_app(const framework::AppHandle& app, bool start_hidden);

// The background tasks setup starts, in this order; tests replace them.
struct BackgroundTasks {
  std::function<runtime::Task<void>(framework::AppHandle)> power_loop;
  std::function<runtime::Task<void>(framework::AppHandle)> update_loop;
};
BackgroundTasks program_background_tasks();

[[nodiscard]] Status setup_app(const framework::AppHandle& app, bool start_hidden, const BackgroundTasks& tasks);

}  // namespace quorvan::shell

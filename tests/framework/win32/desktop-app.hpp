#pragma once
// Runs an application on the real Windows backend for one test: the setup gets the backend,
// does its checks and asks for the exit; a watchdog ends a test that never does.
#include "config/app-config.hpp"
#include "framework/app-builder.hpp"
#include "framework/win32/win32-backend.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace quorvan::testing {

struct DesktopApp {
  std::function<Status(framework::AppHandle, framework::win32::Win32Backend&)> setup;
  framework::WindowEventHook on_window_event;
  std::vector<std::unique_ptr<framework::Plugin>> plugins;
};

// A 2 x 1 icon: one red and one transparent pixel.
config::AppConfig desktop_config();

// The exit code of the run; the watchdog's is 99.
int run_desktop_app(DesktopApp app);

}  // namespace quorvan::testing

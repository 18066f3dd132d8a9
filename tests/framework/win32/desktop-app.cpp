/*
 * Runs one test application on the real Win32 backend with a fixed config whose window starts
 * hidden. run_desktop_app hands the test's plugins, window hook and setup to an AppBuilder. The
 * wrapped setup first starts a watchdog thread, which waits up to 60 seconds for the run to end
 * and otherwise requests exit code 99. After run returns, done is set under the mutex, and the
 * watchdog is woken and joined.
 */
#include "desktop-app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvan::testing {

config::AppConfig desktop_config() {
  config::AppConfig config;
  config.identifier = "app.quorvan.test";
  config.product_name = "Quorvan Test";
  config.window.label = "main";
  config.window.url = "index.html";
  config.window.title = "Quorvan Desktop";
  config.window.width = 640;
  config.window.height = 420;
  config.window.min_width = 320;
  config.window.min_height = 200;
  // The window starts hidden, which the close test checks during setup.
  config.window.visible = false;
  // Eight bytes: four per pixel for the 2 x 1 size.
  config.default_window_icon = config::Icon{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}};
  return config;
}

int run_desktop_app(DesktopApp desktop) {
  auto backend = std::make_shared<framework::win32::Win32Backend>();
  framework::AppBuilder builder(backend);
  for (auto& plugin : desktop.plugins) builder.plugin(std::move(plugin));
  if (desktop.on_window_event) builder.on_window_event(desktop.on_window_event);

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog;
  // backend is captured by value, so the test's setup gets a Win32Backend reference that lives as
  // long as this lambda.
  builder.setup([&, backend](framework::AppHandle app) -> Status {
    watchdog = std::thread([&, app] {
      std::unique_lock lock(mutex);
      // The predicate covers spurious wakeups and a notify sent before the wait began. wait_for
      // returns false only when 60 seconds pass with done still false.
      if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) app.exit(99);
    });
    return desktop.setup(app, *backend);
  });
  auto app = builder.build(desktop_config());
  if (!app) {
    ADD_FAILURE() << app.error();
    // -1 marks a failed build, which differs from the watchdog's 99 and a failed setup's 1.
    return -1;
  }
  const int code = app->run();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_all();
  // The watchdog exists only if setup ran, hence the joinable check.
  if (watchdog.joinable()) watchdog.join();
  return code;
}

}  // namespace quorvan::testing

#pragma once
// What a platform backend (GTK on Linux) supplies to the portable application: the UI thread's
// dispatcher, the event loop with its windows, the tray, and the exit.
#include "framework/input-watch.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"
#include "runtime/ui-dispatcher.hpp"
#include "support/result.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace quorvan::config {
struct AppConfig;
}

namespace quorvan::framework {

class AppHandle;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual runtime::UiDispatcher& ui() = 0;
  virtual Tray& tray() = 0;
  // While the application is built, after the plug-ins: opens the display, registers the schemes.
  [[nodiscard]] virtual Status prepare(const config::AppConfig& config) = 0;
  // On the main thread: creates the configured windows, calls the setup hook, runs the event loop
  // until an exit is requested, cleans up and returns the exit code.
  virtual int run(AppHandle app) = 0;
  // Any thread. nullptr when no window has that label.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // The user's local application-data folder (the platform's known folder).
  [[nodiscard]] virtual Result<std::filesystem::path> local_data_home() = 0;
  // Any thread: ends the event loop with this code after removing the tray and closing windows.
  virtual void request_exit(int code) = 0;
  // The event loop's pipe watches, or nullptr where the loop cannot watch a pipe.
  virtual InputWatches* input_watches() { return nullptr; }
};

// The backend of this platform; defined by the backend library linked into the program.
std::shared_ptr<Backend> default_backend();

}  // namespace quorvan::framework

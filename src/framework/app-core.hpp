#pragma once
// The state every AppHandle shares: configuration, managed state, hooks, plug-ins, the backend and
// the async runtime. Framework-internal; the shell talks to it through AppHandle.
#include "framework/backend.hpp"
#include "framework/event-emitter.hpp"
#include "framework/invocation.hpp"
#include "framework/managed-state.hpp"
#include "framework/plugin.hpp"
#include "framework/window-event.hpp"
#include "runtime/runtime.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvan::framework {

using WindowEventHook = std::function<void(AppHandle, WindowEvent&)>;
using SetupHook = std::function<Status(AppHandle)>;

struct AppHooks {
  InvokeHandler invoke;
  WindowEventHook window_event;
  SetupHook setup;
};

class AppCore {
 public:
  AppCore(std::shared_ptr<const config::AppConfig> config, StateRegistry states, AppHooks hooks,
          std::vector<std::unique_ptr<Plugin>> plugins, std::shared_ptr<Backend> backend, unsigned worker_threads);
  ~AppCore();

  const config::AppConfig& config() const { return *config_; }
  const StateRegistry& states() const { return states_; }
  const AppHooks& hooks() const { return hooks_; }
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  Backend& backend() const { return *backend_; }

  // The runtime exists from start_runtime() until stop_runtime(); both on the main thread.
  void start_runtime();
  void stop_runtime();
  // After stop_runtime(): destroys the tasks still suspended. Their frames may hold handles of
  // the application (and processes they own), which would otherwise live on with the process.
  void end_suspended_tasks();
  runtime::Executor executor() const;

  void set_emitter(std::shared_ptr<EventEmitter> emitter);
  std::shared_ptr<EventEmitter> emitter() const;

 private:
  // Declared first so that it is destroyed last: managed state may hold I/O objects of the
  // runtime's context, and those must go before the context's services do.
  std::unique_ptr<runtime::Runtime> runtime_;
  std::optional<runtime::Executor> executor_;
  std::shared_ptr<const config::AppConfig> config_;
  StateRegistry states_;
  AppHooks hooks_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<Backend> backend_;
  unsigned worker_threads_;
  mutable std::mutex emitter_mutex_;
  std::shared_ptr<EventEmitter> emitter_;
};

}  // namespace quorvan::framework

#pragma once
// Puts the application together: plug-ins in order, managed state, hooks, then build with the
// configuration and run.
#include "framework/app-handle.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvan::framework {

// The program's runtime workers. One: the shell's tasks are short and never block, and a request's
// trip to the agent and back then stays on one thread instead of waking another at every step.
inline constexpr unsigned kWorkerThreads = 1;

class App {
 public:
  // Runs the event loop on the calling (main) thread until an exit is requested; returns the exit
  // code. An application whose build already ended the process (a second start) returns at once.
  int run();

 private:
  friend class AppBuilder;
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  explicit App(int ended_with) : ended_with_(ended_with) {}
  std::shared_ptr<AppCore> core_;
  std::optional<int> ended_with_;
};

class AppBuilder {
 public:
  explicit AppBuilder(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  // Refuses a second value of the same type; the refusal also fails build().
  template <class T, class... Args>
  [[nodiscard]] Status manage(Args&&... args) {
    Status added = states_.emplace<T>(std::forward<Args>(args)...);
    if (!added && !error_) error_ = added.error();
    return added;
  }
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& on_window_event(WindowEventHook hook);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& worker_threads(unsigned count);

  std::vector<std::string> plugin_names() const;

  // Initialises the plug-ins in order, then prepares the backend. Consumes the builder.
  [[nodiscard]] Result<App> build(config::AppConfig config);

 private:
  std::shared_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  StateRegistry states_;
  AppHooks hooks_;
  unsigned worker_threads_ = kWorkerThreads;
  std::optional<std::string> error_;
};

}  // namespace quorvan::framework

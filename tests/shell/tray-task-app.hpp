/*
 * Builds an application core with no hooks or plugins, a PendingChat state and, unless with_shell
 * is false, an agent::Shell state, over a TestBackend that records window calls and the exit code.
 * The runtime starts in the constructor and end_test_app tears it down in the destructor. start
 * spawns a Task on the core's executor and returns a future for its result. run waits on that
 * future for a time limit.
 */
#pragma once
// An application without a display for the tray's actions: the shell's states, a real runtime,
// a window and an exit that the test can watch.
#include "agent/shell.hpp"
#include "end-test-app.hpp"
#include "framework/app-core.hpp"
#include "shell/pending-chat.hpp"
#include "shell-test-app.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <future>

namespace quorvan::testing {

class TrayTaskApp {
 public:
  explicit TrayTaskApp(std::optional<agent::AgentLaunch> launch, bool with_shell = true) {
    auto config = std::make_shared<config::AppConfig>();
    config->identifier = "app.quorvan.desktop";
    framework::StateRegistry states;
    (void)states.emplace<shell::PendingChat>();
    if (with_shell) {
      if (launch) {
        (void)states.emplace<agent::Shell>(std::move(*launch));
      } else {
        (void)states.emplace<agent::Shell>();
      }
    }
    core_ = std::make_shared<framework::AppCore>(std::move(config), std::move(states), framework::AppHooks{},
                                                 std::vector<std::unique_ptr<framework::Plugin>>{}, backend_, 2);
    core_->start_runtime();
  }
  ~TrayTaskApp() { test::end_test_app(core_); }

  framework::AppHandle handle() const { return framework::AppHandle(core_); }
  // Precondition: the app was built with with_shell true, since the lookup result is dereferenced
  // unchecked.
  agent::Shell& shell() const { return *core_->states().find<agent::Shell>(); }
  TestBackend& backend() const { return *backend_; }

  // Starts a task on the runtime; its result arrives in the future.
  template <class T>
  std::future<T> start(runtime::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // The handler gets the exception or the task's value. For Task<void> the value pack is empty,
    // so this becomes promise->set_value() with no argument.
    asio::co_spawn(core_->executor(), std::move(task), [promise](std::exception_ptr error, auto... value) {
      if (error) {
        promise->set_exception(error);
      } else {
        promise->set_value(std::move(value)...);
      }
    });
    return future;
  }

  template <class T>
  T run(runtime::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto future = start(std::move(task));
    // Aborting is the only way out here, because future.get on a task that has not finished would
    // block forever.
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish in time";
      std::abort();
    }
    return future.get();
  }

 private:
  // backend_ is declared before core_ and initialised in-class, so it already exists when the
  // constructor hands it to AppCore.
  std::shared_ptr<TestBackend> backend_ = std::make_shared<TestBackend>();
  std::shared_ptr<framework::AppCore> core_;
};

}  // namespace quorvan::testing

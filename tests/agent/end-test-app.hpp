#pragma once
// Ending a test application that may have started agents. The slot lets go of its agent on the
// runtime (an Agent's pipes belong to the runtime's io_context), so the agent sees the end of its
// input and ends; its reader and watcher hold the application until then. Only when nothing else
// holds the application does the runtime stop.
#include "agent/shell.hpp"
#include "framework/app-core.hpp"

#include <asio/post.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace quorvan::test {

inline void end_test_app(const std::shared_ptr<framework::AppCore>& core,
                         const std::function<bool()>& still_busy = {}) {
  if (auto* shell = core->states().find<agent::Shell>()) {
    auto released = std::make_shared<std::promise<void>>();
    auto done = released->get_future();
    asio::post(core->executor(), [shell, released] {
      shell->agent.reset();
      released->set_value();
    });
    done.wait_for(std::chrono::seconds(5));
  }
  for (int i = 0; i < 500 && (core.use_count() > 1 || (still_busy && still_busy())); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  core->stop_runtime();
}

}  // namespace quorvan::test

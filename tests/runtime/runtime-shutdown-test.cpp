// Ending the runtime while tasks are still suspended: the order in which an application tears down.
#include "runtime/async-mutex.hpp"
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/readable_pipe.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/writable_pipe.hpp>
#include <asio/connect_pipe.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace quorvan::runtime {
namespace {

// A task suspended on a read, holding the lock of state that lives outside the runtime, and a pipe
// kept by that state: the shape of an agent request waiting at exit.
TEST(RuntimeShutdown, SuspendedTasksGoBeforeStateThatHoldsIoObjects) {
  auto runtime = std::make_unique<Runtime>(2);
  struct State {
    AsyncMutex slot;
    std::optional<asio::readable_pipe> output;
    std::optional<asio::writable_pipe> input;
  };
  auto state = std::make_unique<State>();
  state->output.emplace(runtime->executor());
  state->input.emplace(runtime->executor());
  asio::connect_pipe(*state->output, *state->input);

  std::atomic<bool> waiting{false};
  asio::co_spawn(
      runtime->executor(),
      [](State* s, std::atomic<bool>* w) -> Task<void> {
        auto guard = co_await s->slot.lock();
        char byte;
        w->store(true);
        co_await s->output->async_read_some(asio::buffer(&byte, 1), asio::use_awaitable);
      }(state.get(), &waiting),
      asio::detached);
  for (int i = 0; i < 1000 && !waiting.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(waiting.load());

  runtime->destroy_suspended_tasks();  // the task's guard unlocks the still-living mutex
  EXPECT_FALSE(state->slot.is_locked());
  state.reset();  // the pipes deregister from the still-living services
  runtime.reset();
}

}  // namespace
}  // namespace quorvan::runtime

#pragma once
// The shell's asynchronous runtime: one Asio io_context served by a small pool of worker threads,
// on which C++20 coroutine tasks run. The Runtime owns its threads; stop() (or the destructor)
// ends every loop and joins every thread.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace quorvan::runtime {

using Executor = asio::any_io_executor;

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  explicit Runtime(unsigned worker_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor();

  // Stops the io_context and joins the workers. Tasks still suspended are destroyed with the
  // context. Idempotent; must not be called from a worker thread of this runtime.
  void stop();

  // After stop(): destroys every task still suspended on the context while the context's services
  // stay alive, so that I/O objects released afterwards (pipes held by managed state, say) can
  // still deregister. The services themselves go with the Runtime.
  void destroy_suspended_tasks();

 private:
  // io_context with its protected shutdown step made callable.
  class Context : public asio::io_context {
   public:
    using asio::execution_context::shutdown;
    using asio::io_context::io_context;
  };
  Context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

// Starts a task that nobody awaits. A task is expected to report failures as values; an exception
// escaping it is dropped here so that it can never cross into a worker thread's loop.
void spawn(const Executor& executor, Task<void> task);

// Suspends the calling task for the given time. Returns false when the wait was cancelled.
Task<bool> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace quorvan::runtime

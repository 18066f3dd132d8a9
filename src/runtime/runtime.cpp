/*
 * Runs the io_context on a fixed pool of threads, which a work guard keeps alive until stop().
 * stop() drops the guard, stops the loop and joins every thread.
 */
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace quorvan::runtime {

// A request for zero workers is raised to one, so the context has a thread to run on.
Runtime::Runtime(unsigned worker_threads) : context_(static_cast<int>(std::max(1u, worker_threads))) {
  work_.emplace(context_.get_executor());
  workers_.reserve(std::max(1u, worker_threads));
  for (unsigned i = 0; i < std::max(1u, worker_threads); ++i) {
    workers_.emplace_back([this] { context_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

Executor Runtime::executor() { return context_.get_executor(); }

void Runtime::stop() {
  work_.reset();
  context_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  // Clearing the joined threads makes a second stop() do nothing.
  workers_.clear();
}

void Runtime::destroy_suspended_tasks() {
  stop();
  context_.shutdown();
}

void spawn(const Executor& executor, Task<void> task) {
  asio::co_spawn(executor, std::move(task), [](const std::exception_ptr&) {});
}

Task<bool> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  asio::error_code ec;
  // redirect_error turns a cancellation into ec instead of an exception, so it comes back as
  // false.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

}  // namespace quorvan::runtime

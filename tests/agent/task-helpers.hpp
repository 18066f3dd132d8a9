/*
 * Bridges coroutine tasks into std::future so a test thread can start work on a runtime executor
 * and then block on the outcome with a time limit. start_task spawns the task, and its completion
 * handler fulfils a shared promise with either the exception or the value. finishes and
 * still_waiting then poll that future for ready or for timeout.
 */
#pragma once
// Starting coroutine tasks from a test thread and collecting their results with a time limit,
// so a broken test fails instead of hanging.
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace quorvan::test {

template <class T>
std::future<T> start_task(const runtime::Executor& executor, runtime::Task<T> task) {
  // The promise is held by shared_ptr because the completion handler is copied into asio and runs
  // after this function has returned; the caller keeps only the future.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  asio::co_spawn(executor, std::move(task), [promise](std::exception_ptr error, T value) {
    if (error) {
      promise->set_exception(error);
    } else {
      promise->set_value(std::move(value));
    }
  });
  return future;
}

inline std::future<void> start_task(const runtime::Executor& executor, runtime::Task<void> task) {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  asio::co_spawn(executor, std::move(task), [promise](std::exception_ptr error) {
    if (error) {
      promise->set_exception(error);
    } else {
      promise->set_value();
    }
  });
  return future;
}

template <class T>
bool finishes(std::future<T>& future, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return future.wait_for(limit) == std::future_status::ready;
}

template <class T>
bool still_waiting(std::future<T>& future, std::chrono::milliseconds look = std::chrono::milliseconds(100)) {
  // True only if the future stays unready for the whole look window (100 ms by default), so a task
  // that should be blocked can be checked without waiting long.
  return future.wait_for(look) == std::future_status::timeout;
}

}  // namespace quorvan::test

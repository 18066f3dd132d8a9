#pragma once
// An asynchronous mutex for coroutine tasks: waiters are served strictly in the order they arrived.
// Release hands ownership straight to the oldest waiter (the lock never becomes free in between),
// so no later arrival can overtake it, and each waiter is woken exactly once, on its own executor.
//
// A waiter's resumption is owned by the mutex until the lock reaches it; the mutex (and the
// guards on it) must therefore not outlive the runtime whose tasks wait on it.
#include "runtime/runtime.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/prefer.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvan::runtime {

class AsyncMutex {
 public:
  // Ownership of the lock. Movable; releases the lock when destroyed or on unlock().
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock() {
      if (AsyncMutex* m = std::exchange(mutex_, nullptr)) m->release();
    }
    bool owns_lock() const { return mutex_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex() = default;

  // Waits for the lock, behind everybody who asked earlier.
  Task<Guard> lock() { return lock_at(Place::behind); }

  // Waits for the lock ahead of everybody already waiting: only the current holder, and anybody
  // who asked this way earlier, comes first.
  Task<Guard> lock_ahead() { return lock_at(Place::ahead); }

  // Takes the lock only when it is free and nobody is queued for it.
  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

  bool is_locked() const {
    std::lock_guard lock(mutex_);
    return locked_;
  }

  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  using Waiter = std::move_only_function<void(Guard)>;
  enum class Place { behind, ahead };

  Task<Guard> lock_at(Place place) {
    if (auto ready = try_lock()) co_return std::move(*ready);
    Guard guard = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Guard)>(
        [this, place](auto handler) { enqueue(std::move(handler), place); }, asio::use_awaitable);
    co_return guard;
  }

  template <class Handler>
  void enqueue(Handler handler, Place place) {
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    Waiter wake = [handler = std::move(handler), executor](Guard guard) mutable {
      // Deferred: never run inside the waker, and when the waker runs on the waiter's own
      // executor the waiter follows it on the same thread instead of waking another one.
      asio::defer(executor, [handler = std::move(handler), guard = std::move(guard)]() mutable {
        std::move(handler)(std::move(guard));
      });
    };
    std::unique_lock lock(mutex_);
    if (!locked_) {
      // Released between the fast path and here.
      locked_ = true;
      lock.unlock();
      wake(Guard(this));
      return;
    }
    if (place == Place::behind) {
      waiters_.push_back(std::move(wake));
    } else {
      waiters_.insert(waiters_.begin() + static_cast<std::ptrdiff_t>(ahead_), std::move(wake));
      ++ahead_;
    }
  }

  void release() {
    Waiter next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
      if (ahead_ > 0) --ahead_;
    }
    next(Guard(this));
  }

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
  std::size_t ahead_ = 0;  // how many of the first waiters asked to go ahead
};

}  // namespace quorvan::runtime

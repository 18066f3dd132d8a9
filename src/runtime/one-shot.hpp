#pragma once
// A one-shot slot: one value travels once from a sender to one waiting task.
//
//   auto [tx, rx] = make_one_shot<T>();
//   tx.send(value);                          // any thread; false once the receiver is gone
//   std::optional<T> v = co_await rx.receive();   // nullopt when the sender was dropped unsent
//
// The waiting task always resumes on its own executor, never inside send(). A sender still
// holding a waiter must not outlive the runtime whose task waits on it.
#include "runtime/runtime.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/defer.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvan::runtime {

namespace one_shot_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_done = false;    // sent, or dropped without sending
  bool receiver_gone = false;  // receiver dropped, or its value already taken
  std::move_only_function<void(std::optional<T>)> waiter;
};

}  // namespace one_shot_detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<one_shot_detail::State<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // Delivers the value. Returns false when a value was already sent through this slot or the
  // receiver is gone (the value is then dropped).
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    if (state->sender_done) return false;
    state->sender_done = true;
    if (state->receiver_gone) return false;
    if (state->waiter) {
      auto waiter = std::move(state->waiter);
      state->receiver_gone = true;
      lock.unlock();
      waiter(std::optional<T>(std::move(value)));
      return true;
    }
    state->value.emplace(std::move(value));
    return true;
  }

  // True while a receiver could still take a value.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_gone;
  }

 private:
  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    if (state->sender_done) return;
    state->sender_done = true;
    if (state->waiter) {
      auto waiter = std::move(state->waiter);
      state->receiver_gone = true;
      lock.unlock();
      waiter(std::nullopt);
    }
  }

  std::shared_ptr<one_shot_detail::State<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<one_shot_detail::State<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { close(); }

  // Waits for the value. nullopt when the sender was dropped without sending, or when this slot
  // was already received from.
  Task<std::optional<T>> receive() {
    std::shared_ptr<one_shot_detail::State<T>> state = std::move(state_);
    if (!state) co_return std::nullopt;
    if (auto ready = take_ready(*state)) co_return std::move(*ready);
    // The initiation captures a plain pointer: g++ 12 can destroy a temporary of the co_await
    // expression twice, which must never be a reference count (the local keeps the state alive).
    one_shot_detail::State<T>* raw = state.get();
    std::optional<T> value = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<T>)>(
        [raw](auto handler) { wait(*raw, std::move(handler)); }, asio::use_awaitable);
    co_return value;
  }

 private:
  // The outcome when no wait is needed: the value, or nullopt for a closed slot.
  static std::optional<std::optional<T>> take_ready(one_shot_detail::State<T>& state) {
    std::lock_guard lock(state.mutex);
    if (state.receiver_gone) return std::optional<T>();
    if (state.value) {
      state.receiver_gone = true;
      std::optional<T> out = std::move(state.value);
      state.value.reset();
      return out;
    }
    if (state.sender_done) {
      state.receiver_gone = true;
      return std::optional<T>();
    }
    return std::nullopt;
  }

  template <class Handler>
  static void wait(one_shot_detail::State<T>& state, Handler handler) {
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto wake = [handler = std::move(handler), executor](std::optional<T> value) mutable {
      // Deferred: never run inside the waker, and when the waker runs on the waiter's own
      // executor the waiter follows it on the same thread instead of waking another one.
      asio::defer(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
        std::move(handler)(std::move(value));
      });
    };
    std::unique_lock lock(state.mutex);
    // The sender may have finished between the first look and here.
    if (state.value || state.sender_done) {
      std::optional<T> value = std::move(state.value);
      state.value.reset();
      state.receiver_gone = true;
      lock.unlock();
      wake(std::move(value));
      return;
    }
    state.waiter = std::move(wake);
  }

  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    state->value.reset();
  }

  std::shared_ptr<one_shot_detail::State<T>> state_;
};

template <class T>
struct OneShot {
  OneShotSender<T> sender;
  OneShotReceiver<T> receiver;
};

template <class T>
OneShot<T> make_one_shot() {
  auto state = std::make_shared<one_shot_detail::State<T>>();
  return OneShot<T>{OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace quorvan::runtime

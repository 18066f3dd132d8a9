#include "runtime/one-shot.hpp"
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::runtime {
namespace {

using namespace std::chrono_literals;

// co_spawn keeps the lambda (and its captures) alive for the whole task.
constexpr auto ignore_exception = [](std::exception_ptr) {};

// Runs one task to its end on a private io_context and returns what it produced.
template <class T>
std::optional<T> run_receive(OneShotReceiver<T> receiver) {
  asio::io_context context;
  std::optional<T> out;
  bool finished = false;
  asio::co_spawn(
      context,
      [&]() -> Task<void> {
        out = co_await receiver.receive();
        finished = true;
      },
      [](std::exception_ptr) {});
  context.run();
  EXPECT_TRUE(finished);
  return out;
}

TEST(OneShot, ValueSentBeforeTheWaitIsReceived) {
  auto [tx, rx] = make_one_shot<std::string>();
  EXPECT_TRUE(tx.send("hello"));
  EXPECT_EQ(run_receive(std::move(rx)), std::optional<std::string>("hello"));
}

TEST(OneShot, SenderDroppedUnsentGivesNothing) {
  auto [tx, rx] = make_one_shot<int>();
  { auto dropped = std::move(tx); }
  EXPECT_EQ(run_receive(std::move(rx)), std::nullopt);
}

TEST(OneShot, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_one_shot<int>();
  EXPECT_TRUE(tx.receiver_alive());
  { auto dropped = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(1));
}

TEST(OneShot, SecondSendIsRefused) {
  auto [tx, rx] = make_one_shot<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(run_receive(std::move(rx)), std::optional<int>(1));
}

TEST(OneShot, SecondReceiveGivesNothing) {
  auto [tx, rx] = make_one_shot<int>();
  EXPECT_TRUE(tx.send(7));
  asio::io_context context;
  std::vector<std::optional<int>> seen;
  asio::co_spawn(
      context,
      [&]() -> Task<void> {
        seen.push_back(co_await rx.receive());
        seen.push_back(co_await rx.receive());
      },
      [](std::exception_ptr) {});
  context.run();
  EXPECT_EQ(seen, (std::vector<std::optional<int>>{7, std::nullopt}));
}

// A waiting task is woken by a send from another thread and resumes on its own executor's
// thread, after send() has returned.
TEST(OneShot, WaiterResumesOnItsOwnExecutorAfterACrossThreadSend) {
  auto [tx, rx] = make_one_shot<int>();
  asio::io_context context;
  std::atomic<bool> waiting{false};
  std::optional<int> got;
  std::thread::id resumed_on;
  asio::co_spawn(
      context,
      [&, rx = std::move(rx)]() mutable -> Task<void> {
        waiting = true;
        got = co_await rx.receive();
        resumed_on = std::this_thread::get_id();
      },
      [](std::exception_ptr) {});
  std::thread runner([&] { context.run(); });
  while (!waiting) std::this_thread::sleep_for(100us);
  std::this_thread::sleep_for(2ms);  // let the task park in receive()
  std::thread::id sender_id;
  std::thread sender([&, tx = std::move(tx)]() mutable {
    sender_id = std::this_thread::get_id();
    EXPECT_TRUE(tx.send(42));
  });
  sender.join();
  const auto runner_id = runner.get_id();
  runner.join();
  EXPECT_EQ(got, std::optional<int>(42));
  EXPECT_EQ(resumed_on, runner_id);
}

TEST(OneShot, WaiterSeesASenderDroppedOnAnotherThread) {
  auto [tx, rx] = make_one_shot<int>();
  asio::io_context context;
  std::atomic<bool> started{false};
  std::optional<std::optional<int>> got;
  asio::co_spawn(
      context,
      [&, rx = std::move(rx)]() mutable -> Task<void> {
        started = true;
        got = co_await rx.receive();
      },
      [](std::exception_ptr) {});
  std::thread runner([&] { context.run(); });
  while (!started) std::this_thread::sleep_for(100us);
  std::thread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  dropper.join();
  runner.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
}

// Many slots completed from many threads at once: every waiter gets exactly its own value.
TEST(OneShot, ManySlotsRacingSendersAndWaiters) {
  Runtime runtime(4);
  constexpr int kSlots = 500;
  std::vector<OneShotSender<int>> senders;
  std::atomic<int> correct{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < kSlots; ++i) {
    auto [tx, rx] = make_one_shot<int>();
    senders.push_back(std::move(tx));
    asio::co_spawn(
        runtime.executor(),
        [&, i, rx = std::move(rx)]() mutable -> Task<void> {
          auto v = co_await rx.receive();
          if (v == i) correct.fetch_add(1);
          finished.fetch_add(1);
        },
        ignore_exception);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kSlots; i += 4) senders[static_cast<std::size_t>(i)].send(i);
    });
  }
  for (auto& th : threads) th.join();
  auto end = std::chrono::steady_clock::now() + 10s;
  while (finished.load() < kSlots && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(finished.load(), kSlots);
  EXPECT_EQ(correct.load(), kSlots);
}

// A task still waiting when its runtime shuts down is destroyed when its sender goes away
// (ASan checks that nothing leaks and nothing is touched after it is gone).
TEST(OneShot, WaiterDestroyedWithTheRuntime) {
  std::atomic<bool> started{false};
  auto holder = std::make_shared<int>(0);
  {
    Runtime runtime(1);
    auto [tx, rx] = make_one_shot<int>();
    asio::co_spawn(
        runtime.executor(),
        [&started, holder, rx = std::move(rx)]() mutable -> Task<void> {
          started = true;
          co_await rx.receive();
        },
        ignore_exception);
    while (!started) std::this_thread::sleep_for(100us);
    std::this_thread::sleep_for(2ms);
    runtime.stop();
    // The sender goes first (declared after the runtime), then the runtime destroys the task.
  }
  EXPECT_EQ(holder.use_count(), 1);
}

}  // namespace
}  // namespace quorvan::runtime

#include "runtime/async-mutex.hpp"
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::runtime {
namespace {

using namespace std::chrono_literals;

// co_spawn keeps the lambda (and its captures) alive for the whole task.
constexpr auto ignore_exception = [](std::exception_ptr) {};

// Waits (bounded) until pred holds; the tests below never wait on a condition that cannot come.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

TEST(AsyncMutex, FreeLockIsTakenWithoutWaiting) {
  AsyncMutex mutex;
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_FALSE(mutex.try_lock());
  guard.reset();
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, GuardMovesAndUnlocksOnce) {
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  AsyncMutex::Guard moved = std::move(*first);
  EXPECT_FALSE(first->owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  first.reset();  // the moved-from guard must not release
  EXPECT_TRUE(mutex.is_locked());
  moved.unlock();
  EXPECT_FALSE(mutex.is_locked());
  moved.unlock();  // a second unlock is harmless
  EXPECT_FALSE(mutex.is_locked());
}

// Waiters arrive one after another from different threads; they must get the lock in exactly
// that order, each once.
TEST(AsyncMutex, WaitersAreServedInArrivalOrderAcrossThreads) {
  Runtime runtime(4);
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);

  constexpr int kWaiters = 40;
  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> done{0};
  for (int i = 0; i < kWaiters; ++i) {
    asio::co_spawn(
        runtime.executor(),
        [&, i]() -> Task<void> {
          auto guard = co_await mutex.lock();
          {
            std::lock_guard lock(order_mutex);
            order.push_back(i);
          }
          // Give later waiters a chance to be woken wrongly while this one holds the lock.
          co_await sleep_for(50us);
          done.fetch_add(1);
        },
        ignore_exception);
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  held.reset();
  ASSERT_TRUE(eventually([&] { return done.load() == kWaiters; }));
  std::vector<int> expected;
  for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(mutex.is_locked());
}

// Waiters that ask to go ahead are served before those queued plainly, among themselves in
// their order of arrival.
TEST(AsyncMutex, WaitersAskingToGoAheadComeBeforeThoseAlreadyQueued) {
  Runtime runtime(2);
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  std::mutex order_mutex;
  std::vector<std::string> order;
  std::atomic<int> done{0};
  const std::pair<const char*, bool> arrivals[] = {
      {"plain 1", false}, {"plain 2", false}, {"ahead 1", true}, {"plain 3", false}, {"ahead 2", true}};
  std::size_t queued = 0;
  for (const auto& [name, ahead] : arrivals) {
    asio::co_spawn(
        runtime.executor(),
        [&, name, ahead]() -> Task<void> {
          AsyncMutex::Guard guard;
          if (ahead) {
            guard = co_await mutex.lock_ahead();
          } else {
            guard = co_await mutex.lock();
          }
          {
            std::lock_guard lock(order_mutex);
            order.emplace_back(name);
          }
          done.fetch_add(1);
        },
        ignore_exception);
    ++queued;
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == queued; }));
  }
  held.reset();
  ASSERT_TRUE(eventually([&] { return done.load() == 5; }));
  EXPECT_EQ(order, (std::vector<std::string>{"ahead 1", "ahead 2", "plain 1", "plain 2", "plain 3"}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, ExcludesUnderContention) {
  Runtime runtime(4);
  AsyncMutex mutex;
  constexpr int kTasks = 64;
  constexpr int kRounds = 20;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entries{0};
  std::atomic<int> finished{0};
  long unguarded_counter = 0;  // only touched under the lock; TSan would flag a breach
  for (int t = 0; t < kTasks; ++t) {
    asio::co_spawn(
        runtime.executor(),
        [&]() -> Task<void> {
          for (int r = 0; r < kRounds; ++r) {
            auto guard = co_await mutex.lock();
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            entries.fetch_add(1);
            ++unguarded_counter;
            if (r % 4 == 0) co_await sleep_for(10us);
            inside.fetch_sub(1);
          }
          finished.fetch_add(1);
        },
        ignore_exception);
  }
  ASSERT_TRUE(eventually([&] { return finished.load() == kTasks; }, 20000ms));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(entries.load(), kTasks * kRounds);
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(unguarded_counter, kTasks * kRounds);
}

// The woken waiter resumes on its own executor, not on the thread that released the lock.
TEST(AsyncMutex, WaiterResumesOnItsOwnExecutor) {
  asio::io_context waiter_context;
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  std::thread::id resumed_on;
  bool acquired = false;
  asio::co_spawn(
      waiter_context,
      [&]() -> Task<void> {
        auto guard = co_await mutex.lock();
        acquired = true;
        resumed_on = std::this_thread::get_id();
      },
      [](std::exception_ptr) {});
  std::thread waiter_thread([&] { waiter_context.run(); });
  ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
  std::thread releaser([&] { held.reset(); });
  const auto releaser_id = releaser.get_id();
  releaser.join();
  const auto waiter_id = waiter_thread.get_id();
  waiter_thread.join();  // run() ends once the waiter finished
  EXPECT_TRUE(acquired);
  EXPECT_EQ(resumed_on, waiter_id);
  EXPECT_NE(resumed_on, releaser_id);
  EXPECT_FALSE(mutex.is_locked());
}

// Tasks destroyed while queued (the runtime shuts down) release what they hold and leave no
// waiter behind; ASan checks that nothing leaks.
TEST(AsyncMutex, RuntimeShutdownWithQueuedWaiters) {
  auto mutex = std::make_shared<AsyncMutex>();
  std::atomic<int> acquired{0};
  {
    Runtime runtime(2);
    for (int i = 0; i < 5; ++i) {
      asio::co_spawn(
          runtime.executor(),
          [mutex, &acquired]() -> Task<void> {
            auto guard = co_await mutex->lock();
            acquired.fetch_add(1);
            // Hold the lock for far longer than the test lives; shutdown ends the wait.
            co_await sleep_for(std::chrono::hours(1));
          },
          ignore_exception);
    }
    ASSERT_TRUE(eventually([&] { return acquired.load() == 1 && mutex->waiting() == 4; }));
    runtime.stop();
  }
  EXPECT_EQ(mutex->waiting(), 0u);
  EXPECT_FALSE(mutex->is_locked());
}

}  // namespace
}  // namespace quorvan::runtime

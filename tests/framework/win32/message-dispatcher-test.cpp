// Work handed to the message loop's thread: from any thread, in order, never inline, and still
// while a modal loop (a dialog) runs on that thread.
#include "framework/win32/message-dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace quorvan::framework::win32 {
namespace {

// Dispatches this thread's messages until `done` or the limit; false at the limit.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  MSG message;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

TEST(MessageDispatcher, RunsWorkFromOtherThreadsOnTheLoopsThreadInOrder) {
  MessageDispatcher ui;
  ASSERT_TRUE(ui.attach());
  const auto loop_thread = std::this_thread::get_id();
  std::vector<int> seen;
  bool all_on_loop_thread = true;
  constexpr int kCount = 2000;
  std::thread poster([&] {
    for (int i = 0; i < kCount; ++i) {
      ui.post([&, i] {
        seen.push_back(i);
        all_on_loop_thread = all_on_loop_thread && std::this_thread::get_id() == loop_thread;
      });
    }
  });
  ASSERT_TRUE(pump_until([&] { return seen.size() == kCount; }));
  poster.join();
  EXPECT_TRUE(all_on_loop_thread);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], i);
}

TEST(MessageDispatcher, NeverRunsWorkInsidePost) {
  MessageDispatcher ui;
  ASSERT_TRUE(ui.attach());
  bool ran = false;
  ui.post([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(pump_until([&] { return ran; }));
}

TEST(MessageDispatcher, WorkPostedBeforeTheWindowExistsRunsOnceItDoes) {
  MessageDispatcher ui;
  bool ran = false;
  ui.post([&] { ran = true; });
  ASSERT_TRUE(ui.attach());
  EXPECT_TRUE(pump_until([&] { return ran; }));
}

TEST(MessageDispatcher, WorkQueuedBehindAModalLoopRunsInsideIt) {
  MessageDispatcher ui;
  ASSERT_TRUE(ui.attach());
  bool released = false;
  bool modal_returned = false;
  // The first function runs a loop of its own, as a dialog would, until the second has run.
  ui.post([&] { modal_returned = pump_until([&] { return released; }, std::chrono::seconds(5)); });
  ui.post([&] { released = true; });
  ASSERT_TRUE(pump_until([&] { return released; }));
  EXPECT_TRUE(pump_until([&] { return modal_returned; }));
}

TEST(MessageDispatcher, DropsWorkOnceDetached) {
  bool ran = false;
  {
    MessageDispatcher ui;
    ASSERT_TRUE(ui.attach());
    ui.post([&] { ran = true; });
    ui.detach();
    ui.post([&] { ran = true; });
  }
  // This thread's messages come in the order they were posted: once work posted afterwards
  // through another dispatcher has run, anything the first one left would have run too.
  MessageDispatcher later;
  ASSERT_TRUE(later.attach());
  bool later_ran = false;
  later.post([&] { later_ran = true; });
  ASSERT_TRUE(pump_until([&] { return later_ran; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quorvan::framework::win32

// The window-event hook: a close request hides the window, and a focus gain opens the chat of a
// recent notification once, measured on an injected monotonic clock.
#include "agent/shell.hpp"
#include "framework/event-emitter.hpp"
#include "shell/pending-chat.hpp"
#include "shell/window-events.hpp"
#include "shell-test-app.hpp"

#include <gtest/gtest.h>

namespace quorvan::shell {
namespace {

using framework::WindowEvent;
using framework::WindowEventKind;
using quorvan::testing::TestBackend;
using namespace std::chrono_literals;

// Records every emitted event with its payload before choosing the result, so a failed emission
// still appears in events; when fail_with holds text, emit returns a failure carrying it.
class RecordingEmitter final : public framework::EventEmitter {
 public:
  Status emit(std::string_view event, const nlohmann::json& payload) override {
    events.emplace_back(std::string(event), payload);
    return fail_with ? Status(fail(*fail_with)) : Status{};
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::optional<std::string> fail_with;
};

// Builds an app on a fresh TestBackend and runs body inside it; passing false skips registering
// PendingChat, so a test can see the handler with that state absent.
void with_app(const std::function<void(framework::AppHandle, TestBackend&)>& body, bool with_pending_chat = true) {
  auto backend = std::make_shared<TestBackend>();
  framework::AppBuilder builder(backend);
  if (with_pending_chat) (void)builder.manage<PendingChat>();
  testing::run_app(builder, backend, [&](framework::AppHandle app) { body(app, *backend); });
}

// An instant 1000 hours past the clock's zero, so every now used below, from kShownAt - 3s to
// kShownAt + 5h, is a plain offset from it.
const PendingChat::Clock::time_point kShownAt{std::chrono::hours(1000)};

// The cutoff is strict: an age of 120s minus 1ns opens the chat, and exactly 120s does not.
TEST(FocusGain, OpensTheChatOnlyWhileItIsYoungerThan120Seconds) {
  struct Case {
    const char* name;
    PendingChat::Clock::duration age;
    bool opens;
  };
  const Case cases[] = {
      {"just shown", 0s, true},
      {"119.9 s", 119'900ms, true},
      {"one nanosecond short of 120 s", 120s - 1ns, true},
      {"120.0 s", 120s, false},
      {"hours", 5h, false},
      // A clock that reads earlier than the notification counts as no time elapsed.
      {"clock behind", -3s, true},
  };
  // Each case runs in its own app, so neither the slot nor the recorded events carry over between
  // cases.
  for (const auto& c : cases) {
    with_app([&](framework::AppHandle app, TestBackend&) {
      auto emitter = std::make_shared<RecordingEmitter>();
      app.core().set_emitter(emitter);
      app.state<PendingChat>().put("conv-7", kShownAt);
      // The injected clock makes the age exact: for "119.9 s", now reads kShownAt + 119'900ms.
      const MonotonicNow now = [&] { return kShownAt + c.age; };

      WindowEvent gained("main", WindowEventKind::Focused);
      handle_window_event_at(app, gained, now);

      // Checked in both branches: a focus gain empties the slot whether or not the entry was young
      // enough to open.
      EXPECT_FALSE(app.state<PendingChat>().take()) << c.name << ": the slot is empty afterwards";
      if (c.opens) {
        ASSERT_EQ(emitter->events.size(), 1u) << c.name;
        EXPECT_EQ(emitter->events[0].first, "open-chat");
        // The payload is compared as text, so the single member name conversationId and its value
        // must match exactly.
        EXPECT_EQ(emitter->events[0].second.dump(), R"({"conversationId":"conv-7"})");
      } else {
        EXPECT_TRUE(emitter->events.empty()) << c.name;
      }
    });
  }
}

TEST(FocusGain, TwoGainsAfterOneNotificationOpenItOnce) {
  with_app([](framework::AppHandle app, TestBackend&) {
    auto emitter = std::make_shared<RecordingEmitter>();
    app.core().set_emitter(emitter);
    app.state<PendingChat>().put("conv-1", kShownAt);
    const MonotonicNow now = [] { return kShownAt + 5s; };
    for (int i = 0; i < 2; ++i) {
      WindowEvent gained("main", WindowEventKind::Focused);
      // The second gain finds the slot already emptied by the first.
      handle_window_event_at(app, gained, now);
    }
    EXPECT_EQ(emitter->events.size(), 1u);

    // A later notification opens its own chat.
    app.state<PendingChat>().put("conv-2", kShownAt + 10s);
    WindowEvent again("main", WindowEventKind::Focused);
    // now stays at kShownAt + 5s while conv-2 was shown at kShownAt + 10s, so the clock reads 5s
    // behind, which counts as no time elapsed and opens the chat.
    handle_window_event_at(app, again, now);
    ASSERT_EQ(emitter->events.size(), 2u);
    EXPECT_EQ(emitter->events[1].second["conversationId"], "conv-2");
  });
}

TEST(FocusGain, ALossOfFocusLeavesThePendingChatWaiting) {
  with_app([](framework::AppHandle app, TestBackend&) {
    auto emitter = std::make_shared<RecordingEmitter>();
    app.core().set_emitter(emitter);
    app.state<PendingChat>().put("conv-3", kShownAt);
    const MonotonicNow now = [] { return kShownAt + 1s; };
    // Neither a focus loss nor a resize to 300 by 200 takes the entry from the slot.
    for (auto kind : {WindowEventKind::Unfocused, WindowEventKind::Resized}) {
      WindowEvent other("main", kind, 300, 200);
      handle_window_event_at(app, other, now);
    }
    EXPECT_TRUE(emitter->events.empty());
    WindowEvent gained("main", WindowEventKind::Focused);
    handle_window_event_at(app, gained, now);
    EXPECT_EQ(emitter->events.size(), 1u);
  });
}

TEST(FocusGain, AFailedEmissionStillEmptiesTheSlotAndNothingElseHappens) {
  with_app([](framework::AppHandle app, TestBackend& backend) {
    auto emitter = std::make_shared<RecordingEmitter>();
    emitter->fail_with = "no page";
    app.core().set_emitter(emitter);
    app.state<PendingChat>().put("conv-4", kShownAt);
    WindowEvent gained("main", WindowEventKind::Focused);
    // A clock at kShownAt gives age zero, so the emission is attempted and fails with "no page".
    handle_window_event_at(app, gained, [] { return kShownAt; });
    EXPECT_EQ(emitter->events.size(), 1u);
    EXPECT_FALSE(app.state<PendingChat>().take());
    // The main window records no calls, so a failed emission triggers no window action.
    EXPECT_TRUE(backend.main->calls().empty());
  });
}

TEST(FocusGain, WithoutPendingChatStateNothingHappens) {
  with_app(
      [](framework::AppHandle app, TestBackend&) {
        auto emitter = std::make_shared<RecordingEmitter>();
        app.core().set_emitter(emitter);
        WindowEvent gained("main", WindowEventKind::Focused);
        // Uses the entry point without an injected clock; with no PendingChat state, the gain
        // emits nothing.
        handle_window_event(app, gained);
        EXPECT_TRUE(emitter->events.empty());
      },
      false);
}

TEST(CloseRequest, IsRefusedAndTheWindowHiddenEvenWhenHidingFails) {
  // Runs once with a working hide and once with a failing one.
  for (const bool hiding_fails : {false, true}) {
    with_app([&](framework::AppHandle app, TestBackend& backend) {
      backend.main->set_visible(true);
      backend.main->failing = hiding_fails;
      WindowEvent close("main", WindowEventKind::CloseRequested);
      handle_window_event(app, close);
      EXPECT_TRUE(close.close_prevented());
      // Exactly one hide call is made in both runs.
      EXPECT_EQ(backend.main->calls(), std::vector<std::string>{"hide"});
      // A failing hide leaves the window visible, yet the close is still prevented.
      EXPECT_EQ(backend.main->visible(), hiding_fails);
    });
  }
}

}  // namespace
}  // namespace quorvan::shell

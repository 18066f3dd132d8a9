// The first hooks of the shell against a backend without a display.
#include "agent/shell.hpp"
#include "config/app-config.hpp"
#include "fake-backend.hpp"
#include "framework/app-builder.hpp"
#include "shell/invoke-handler.hpp"
#include "shell/main-window.hpp"
#include "shell/pending-chat.hpp"
#include "shell/second-instance.hpp"
#include "shell/setup-app.hpp"
#include "shell/window-events.hpp"

#include <gtest/gtest.h>

namespace quorvan::shell {
namespace {

using framework::AppHandle;
using framework::WindowEvent;
using framework::WindowEventKind;
using testing::FakeBackend;
using testing::FakeWindow;

// Keeps each emitted event name and payload in order so a test can see what reached the page. emit
// always succeeds.
class RecordingEmitter final : public framework::EventEmitter {
 public:
  Status emit(std::string_view event, const nlohmann::json& payload) override {
    events.emplace_back(std::string(event), payload);
    return {};
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

// Builds an application on the fake backend with the shell's state and runs `body` inside it.
void with_app(std::function<void(AppHandle, FakeBackend&)> body, bool with_window = true) {
  auto backend = std::make_shared<FakeBackend>();
  // with_window false leaves the backend with no "main" window, for the tests of the absent
  // window.
  if (with_window) backend->windows["main"] = std::make_shared<FakeWindow>("main");
  framework::AppBuilder builder(backend);
  ASSERT_TRUE(builder.manage<PendingChat>());
  ASSERT_TRUE(builder.manage<agent::Shell>());
  // body runs inside the running app through the backend's on_run hook. The captured backend
  // outlives run.
  backend->on_run = [&](AppHandle app) { body(app, *backend); };
  auto app = builder.build(config::AppConfig{});
  ASSERT_TRUE(app) << app.error();
  app->run();
}

// The close is prevented and hide is the only window call, so the window stays alive to be shown
// again.
TEST(WindowEvents, ACloseRequestIsRefusedAndTheWindowHidden) {
  with_app([](AppHandle app, FakeBackend& backend) {
    auto& window = *backend.windows["main"];
    window.visible = true;
    WindowEvent event("main", WindowEventKind::CloseRequested);
    handle_window_event(app, event);
    EXPECT_TRUE(event.close_prevented());
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
  });
}

// Each case stores conv-7 as pending at now minus age. Ages below 120 s open it and 120 s or more
// do not. A negative age, which is a future instant, also opens it.
TEST(WindowEvents, FocusOpensARecentlyNotifiedChatOnce) {
  using Clock = PendingChat::Clock;
  struct Case {
    std::optional<Clock::duration> age;  // nullopt: nothing pending
    bool opens;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {std::chrono::seconds(0), true},
      {std::chrono::milliseconds(119'900), true},
      {std::chrono::seconds(120), false},
      {std::chrono::hours(5), false},
      {-std::chrono::seconds(3), true},  // an instant in the future counts as no time elapsed
  };
  for (const auto& c : cases) {
    with_app([&](AppHandle app, FakeBackend&) {
      auto emitter = std::make_shared<RecordingEmitter>();
      app.core().set_emitter(emitter);
      if (c.age) app.state<PendingChat>().put("conv-7", Clock::now() - *c.age);

      WindowEvent lost("main", WindowEventKind::Unfocused);
      handle_window_event(app, lost);
      EXPECT_TRUE(emitter->events.empty()) << "a loss of focus takes nothing";

      // Two focus gains give at most one open-chat event, because the first gain empties the slot.
      for (int i = 0; i < 2; ++i) {
        WindowEvent gained("main", WindowEventKind::Focused);
        handle_window_event(app, gained);
      }
      // The slot is emptied even when the chat was too old to open.
      EXPECT_FALSE(app.state<PendingChat>().take()) << "the slot is empty after a focus gain";
      if (c.opens) {
        ASSERT_EQ(emitter->events.size(), 1u);
        EXPECT_EQ(emitter->events[0].first, "open-chat");
        EXPECT_EQ(emitter->events[0].second, (nlohmann::json{{"conversationId", "conv-7"}}));
      } else {
        EXPECT_TRUE(emitter->events.empty());
      }
    });
  }
}

// Every window call fails, yet the second instance still asks for show, unminimize and set_focus
// in that order. Its --hidden argument does not stop the showing.
TEST(MainWindow, ShowingRunsEveryStepEvenWhenOneFails) {
  with_app([](AppHandle app, FakeBackend& backend) {
    auto& window = *backend.windows["main"];
    window.failing = true;
    on_second_instance(app, {"--hidden", "x"}, "/somewhere");
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  });
}

// Without a main window the lookup gives null. Showing, handling a close and setup then return
// without a failure.
TEST(MainWindow, NothingHappensWithoutTheWindow) {
  with_app(
      [](AppHandle app, FakeBackend&) {
        EXPECT_EQ(main_window(app), nullptr);
        show_main_window(app);
        WindowEvent event("main", WindowEventKind::CloseRequested);
        handle_window_event(app, event);
        EXPECT_TRUE(setup_app(app, false, {}));
      },
      false);
}

// A hidden start leaves the window invisible, and any other start makes it visible.
TEST(SetupApp, ShowsTheWindowUnlessTheStartIsHidden) {
  for (bool hidden : {false, true}) {
    with_app([hidden](AppHandle app, FakeBackend& backend) {
      ASSERT_TRUE(setup_app(app, hidden, {}));
      EXPECT_EQ(backend.windows["main"]->visible, !hidden);
    });
  }
}

// Names are matched exactly. Plugin commands, unknown or case-changed names and the empty name all
// return false, leaving them to the framework.
TEST(InvokeHandler, LeavesCommandsThatAreNotTheShellsToTheFramework) {
  with_app([](AppHandle app, FakeBackend&) {
    for (const char* command : {"dialog|open", "app|version", "no_such_command", "Agent_Request", ""}) {
      framework::Invocation invocation{command, nlohmann::json::object(), "main", {}};
      EXPECT_FALSE(invoke_handler(app, invocation)) << command;
    }
  });
}

}  // namespace
}  // namespace quorvan::shell

// What the tray's clicks and menu items do, without an agent process.
#include "shell/tray-actions.hpp"
#include "tray-task-app.hpp"

#include <gtest/gtest.h>

namespace quorvan::shell {
namespace {

using framework::MouseButton;
using framework::MouseButtonState;
using framework::TrayEventKind;
using framework::TrayIconEvent;
using quorvan::testing::TrayTaskApp;
using namespace std::chrono_literals;

// Each case builds a fresh app, so the window's call record starts empty. Showing the window is
// exactly show, unminimize and set_focus, in that order.
TEST(TrayClick, OnlyTheReleaseOfALeftClickShowsTheWindow) {
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  const Case cases[] = {
      {{TrayEventKind::Click, MouseButton::Left, MouseButtonState::Up}, true},
      {{TrayEventKind::Click, MouseButton::Left, MouseButtonState::Down}, false},
      {{TrayEventKind::Click, MouseButton::Right, MouseButtonState::Up}, false},
      {{TrayEventKind::Click, MouseButton::Middle, MouseButtonState::Up}, false},
      {{TrayEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
      {{TrayEventKind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
      {{TrayEventKind::Move, MouseButton::Left, MouseButtonState::Up}, false},
      {{TrayEventKind::Leave, MouseButton::Left, MouseButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    // With no launch the Shell state is default-constructed, which these clicks do not need.
    TrayTaskApp app(std::nullopt);
    handle_tray_click(app.handle(), c.event);
    const std::vector<std::string> shown = {"show", "unminimize", "set_focus"};
    EXPECT_EQ(app.backend().main->calls(), c.shows ? shown : std::vector<std::string>{})
        << static_cast<int>(c.event.kind) << "/" << static_cast<int>(c.event.button) << "/"
        << static_cast<int>(c.event.state);
  }
}

TEST(TrayMenu, OpenShowsTheWindowAndUnknownIdsDoNothing) {
  TrayTaskApp app(std::nullopt);
  // Ids are matched exactly, so "Open" with a capital and "open " with a trailing space do
  // nothing, just like "" and "settings".
  for (const char* id : {"Open", "open ", "", "settings"}) handle_tray_menu(app.handle(), id);
  // The pause leaves time for any work the handler might have posted, so that "nothing happened"
  // is not checked too early.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(app.backend().main->calls().empty());
  EXPECT_FALSE(app.backend().exit_code());

  // With failing set, every window call fails; the record still lists all three steps.
  app.backend().main->failing = true;
  handle_tray_menu(app.handle(), "open");
  EXPECT_EQ(app.backend().main->calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}))
      << "each step runs even when the one before failed";
}

// The loop covers an app with an empty Shell slot and an app with no Shell state at all. In both,
// Quit must exit with 0 in under 1s, well inside the 5s wait.
TEST(TrayMenu, QuitWithNoAgentEverStartedExitsAtOnceWithZero) {
  for (const bool with_shell : {true, false}) {
    TrayTaskApp app(std::nullopt, with_shell);
    const auto started = std::chrono::steady_clock::now();
    handle_tray_menu(app.handle(), "quit");
    EXPECT_EQ(app.backend().wait_exit(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
}

// Records that the pause was asked for and returns true at once, so any call would show in the
// caller's flag.
runtime::Task<bool> never_pause(bool* asked, std::chrono::steady_clock::duration) {
  *asked = true;
  co_return true;
}

TEST(TrayQuitTask, AnEmptySlotSkipsTheQuitLineAndThePause) {
  TrayTaskApp app(std::nullopt);
  bool paused = false;
  // The pause is passed as a function of the requested duration, which lets the test observe
  // whether it is ever called.
  app.run(tray_quit_task(app.handle(), [&](auto d) { return never_pause(&paused, d); }));
  EXPECT_FALSE(paused);
  EXPECT_EQ(app.backend().exit_code(), 0);
  EXPECT_FALSE(app.shell().lock.is_locked()) << "the slot is released before the exit";
}

// with_shell false leaves out agent::Shell, and sync must return without setting an exit code.
TEST(TrayMenu, SyncWithoutTheShellStateDoesNothing) {
  TrayTaskApp app(std::nullopt, false);
  app.run(tray_sync_task(app.handle()));
  EXPECT_FALSE(app.backend().exit_code());
}

TEST(TrayIcon, TheTooltipIsQuorvanAndTheMenuHasItsThreeItems) {
  framework::TrayIconSpec builder;
  builder.tooltip = "something else";
  builder.menu_on_left_click = false;
  // The spec goes in by value and comes back with only the tooltip replaced, so menu_on_left_click
  // keeps false.
  auto built = tray_tooltip(std::move(builder));
  EXPECT_EQ(built.tooltip, "Quorvan");
  EXPECT_FALSE(built.menu_on_left_click) << "only the tooltip is set";
  const auto items = tray_menu_items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id + "=" + items[0].text, "open=Open Quorvan");
  EXPECT_EQ(items[1].id + "=" + items[1].text, "sync=Sync now");
  EXPECT_EQ(items[2].id + "=" + items[2].text, "quit=Quit");
}

}  // namespace
}  // namespace quorvan::shell

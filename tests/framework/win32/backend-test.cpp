// The Windows backend's loop, exit and window, with real windows on a display.
#include "desktop-app.hpp"
#include "framework/win32/ui-thread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorvan::framework::win32 {
namespace {

using testing::DesktopApp;
using testing::run_desktop_app;

// Setup starts a second thread that posts work to the UI queue. The posted work records whether it
// ran on the UI thread, then asks to exit twice, and the run must end with 7.
TEST(Win32Backend, RunsWorkPostedFromAnotherThreadAndEndsWithTheRequestedCode) {
  bool ran_on_loop_thread = false;
  // poster is joined only after the run returns, because its lambda captures locals of this test
  // by reference.
  std::thread poster;
  DesktopApp desktop;
  desktop.setup = [&](AppHandle app, Win32Backend&) -> Status {
    // app is captured by value, so the thread holds its own handle.
    poster = std::thread([&, app] {
      app.ui().post([&, app] {
        ran_on_loop_thread = on_ui_thread();
        app.exit(7);
        app.exit(8);  // the first request decides
      });
    });
    return {};
  };
  EXPECT_EQ(run_desktop_app(std::move(desktop)), 7);
  poster.join();
  EXPECT_TRUE(ran_on_loop_thread);
}

// A setup that returns a failure ends the run with 1, with no exit request needed.
TEST(Win32Backend, AFailedSetupEndsTheRunWithOne) {
  DesktopApp desktop;
  desktop.setup = [](AppHandle, Win32Backend&) -> Status { return fail("no tray"); };
  EXPECT_EQ(run_desktop_app(std::move(desktop)), 1);
}

TEST(Win32Backend, LocalDataHomeIsTheKnownFolder) {
  Win32Backend backend;
  auto home = backend.local_data_home();
  ASSERT_TRUE(home) << home.error();
  EXPECT_TRUE(home->is_absolute());
  EXPECT_EQ(home->filename(), "Local");  // ...\AppData\Local
}

// These flags are set inside setup and checked after the run, since setup's own result can only
// pass or fail.
struct WindowSeen {
  bool invisible_at_setup = false;
  bool visible_after_show = false;
  bool kept_after_close = false;
  bool hidden_after_close = false;
  bool mirror_hidden_after_close = false;
  bool visible_again = false;
  int close_requests = 0;
};

// The hook counts close requests, refuses the close and hides the window by its label. At each
// step, the backend's is_visible must agree with Win32's IsWindowVisible.
TEST(Win32Backend, ACloseRefusedByTheHookHidesTheWindowInsteadOfEndingIt) {
  WindowSeen seen;
  DesktopApp desktop;
  desktop.on_window_event = [&](AppHandle app, WindowEvent& event) {
    if (event.kind() != WindowEventKind::CloseRequested) return;
    ++seen.close_requests;
    event.prevent_close();
    if (auto window = app.window(event.label())) (void)window->hide();
  };
  desktop.setup = [&](AppHandle app, Win32Backend& backend) -> Status {
    auto window = backend.app_window("main");
    if (!window) return fail("no main window");
    HWND handle = window->handle();
    // value_or(true) makes an error count as visible, so this check fails instead of passing by
    // accident.
    seen.invisible_at_setup = !window->is_visible().value_or(true) && !::IsWindowVisible(handle);
    (void)window->show();
    seen.visible_after_show = window->is_visible().value_or(false) && ::IsWindowVisible(handle);
    ::SendMessageW(handle, WM_CLOSE, 0, 0);
    seen.kept_after_close = ::IsWindow(handle) && app.window("main") != nullptr;
    seen.hidden_after_close = !::IsWindowVisible(handle);
    seen.mirror_hidden_after_close = !window->is_visible().value_or(true);
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
    seen.visible_again = ::IsWindowVisible(handle) && window->is_visible().value_or(false);
    app.exit(0);
    return {};
  };
  EXPECT_EQ(run_desktop_app(std::move(desktop)), 0);
  EXPECT_TRUE(seen.invisible_at_setup);
  EXPECT_TRUE(seen.visible_after_show);
  EXPECT_EQ(seen.close_requests, 1);
  EXPECT_TRUE(seen.kept_after_close);
  EXPECT_TRUE(seen.hidden_after_close);
  EXPECT_TRUE(seen.mirror_hidden_after_close);
  EXPECT_TRUE(seen.visible_again);
}

// With no refusal, WM_CLOSE destroys the window: the HWND is no longer a window, app.window no
// longer finds "main", and the kept window object returns errors from show and is_visible. The
// recorded events start with CloseRequested and end with Destroyed.
TEST(Win32Backend, ACloseNobodyRefusesDestroysTheWindow) {
  std::vector<WindowEventKind> kinds;
  bool gone = false;
  bool closed_error = false;
  DesktopApp desktop;
  desktop.on_window_event = [&](AppHandle, WindowEvent& event) { kinds.push_back(event.kind()); };
  desktop.setup = [&](AppHandle app, Win32Backend& backend) -> Status {
    auto window = backend.app_window("main");
    if (!window) return fail("no main window");
    HWND handle = window->handle();
    ::SendMessageW(handle, WM_CLOSE, 0, 0);
    gone = !::IsWindow(handle) && app.window("main") == nullptr;
    closed_error = !window->show() && !window->is_visible();
    app.exit(0);
    return {};
  };
  EXPECT_EQ(run_desktop_app(std::move(desktop)), 0);
  EXPECT_TRUE(gone);
  EXPECT_TRUE(closed_error);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), WindowEventKind::CloseRequested);
  EXPECT_EQ(kinds.back(), WindowEventKind::Destroyed);
}

}  // namespace
}  // namespace quorvan::framework::win32

// The tray icon through the real notification area (wine's, on a display): added, told about
// clicks and menu choices the way the shell tells it, its notification shown, and removed.
#include "desktop-app.hpp"
#include "framework/notifications.hpp"
#include "framework/win32/shell-tray.hpp"

#include <gtest/gtest.h>

#include <shellapi.h>

namespace quorvan::framework::win32 {
namespace {

using testing::DesktopApp;
using testing::run_desktop_app;

// Filled from inside the loop. The two Status fields start as failures, so a step that never ran
// still fails its check.
struct TraySeen {
  bool added = false;
  bool shown = false;
  bool second_refused = false;
  std::vector<TrayIconEvent> events;
  std::vector<std::string> chosen;
  Status notified = fail("not tried");
  Status notified_by_plugin = fail("not tried");
  bool window_gone_after_remove = false;
};

// menu_on_left_click is off, so left clicks arrive as events. The 2 by 1 image needs 2 × 1 × 4 = 8
// values, four per RGBA pixel. The item at index 1 is "sync".
TrayIconSpec tray_spec(TraySeen& seen) {
  TrayIconSpec spec;
  spec.tooltip = "Quorvan";
  spec.menu = {{"open", "Open Quorvan"}, {"sync", "Sync now"}, {"quit", "Quit"}};
  spec.menu_on_left_click = false;
  spec.icon = RgbaImage{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}};
  spec.on_menu = [&seen](AppHandle, const std::string& id) { seen.chosen.push_back(id); };
  spec.on_event = [&seen](AppHandle, const TrayIconEvent& event) { seen.events.push_back(event); };
  return spec;
}

// What the notification area sends the icon's window, in the form of NOTIFYICON_VERSION_4.
void shell_sends(HWND window, unsigned notification) {
  ::SendMessageW(window, ShellTray::kCallbackMessage, MAKEWPARAM(10, 10), MAKELPARAM(notification, 1));
}

TEST(ShellTray, ShowsTheIconDeliversClicksAndMenuChoicesAndShowsNotifications) {
  TraySeen seen;
  DesktopApp desktop;
  desktop.plugins.push_back(make_notifications_plugin());
  desktop.setup = [&](AppHandle app, Win32Backend& backend) -> Status {
    ShellTray& tray = backend.shell_tray();
    // Only one icon is accepted, so the second add_icon with the same spec must be refused.
    seen.added = static_cast<bool>(app.tray().add_icon(app, tray_spec(seen)));
    seen.shown = tray.shown();
    seen.second_refused = !app.tray().add_icon(app, tray_spec(seen));
    HWND window = tray.window();
    if (window == nullptr) return fail("no tray window");

    // SendMessageW is synchronous, so each handler has run before the next line. Of these four
    // notifications, NIN_SELECT gives no event, which leaves three.
    shell_sends(window, WM_LBUTTONDOWN);
    shell_sends(window, WM_LBUTTONUP);
    shell_sends(window, NIN_SELECT);
    shell_sends(window, WM_RBUTTONUP);
    // The menu's choice arrives as the command of its item once the menu has closed.
    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(ShellTray::kFirstCommand + 1, 0), 0);
    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(ShellTray::kFirstCommand + 2, 0), 0);
    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(ShellTray::kFirstCommand + 7, 0), 0);

    // The commands sent above, kFirstCommand plus 1 and plus 2, pick "sync" and "quit". Plus 7
    // matches no item and must add nothing.
    seen.notified = tray.notify("Ana", "See you at eight");
    seen.notified_by_plugin = app.plugin<NotificationsPlugin>()->show("Ana", "Bring the photos");
    // The plug-in hands its notification to the loop: remove the icon after it.
    app.ui().post([&, app, window] {
      // remove_all must destroy the icon's window, which IsWindow checks on the handle saved
      // earlier.
      app.tray().remove_all();
      seen.window_gone_after_remove = !::IsWindow(window);
      app.exit(0);
    });
    return {};
  };
  EXPECT_EQ(run_desktop_app(std::move(desktop)), 0);
  EXPECT_TRUE(seen.added);
  EXPECT_TRUE(seen.shown) << "Shell_NotifyIcon(NIM_ADD) failed";
  EXPECT_TRUE(seen.second_refused);
  // The three events are left down, left up as a Click, and the right button's release.
  ASSERT_EQ(seen.events.size(), 3u);
  EXPECT_EQ(seen.events[0].button, MouseButton::Left);
  EXPECT_EQ(seen.events[0].state, MouseButtonState::Down);
  EXPECT_EQ(seen.events[1].kind, TrayEventKind::Click);
  EXPECT_EQ(seen.events[1].button, MouseButton::Left);
  EXPECT_EQ(seen.events[1].state, MouseButtonState::Up);
  EXPECT_EQ(seen.events[2].button, MouseButton::Right);
  EXPECT_EQ(seen.chosen, (std::vector<std::string>{"sync", "quit"}));
  EXPECT_TRUE(seen.notified) << seen.notified.error();
  EXPECT_TRUE(seen.notified_by_plugin) << seen.notified_by_plugin.error();
  EXPECT_TRUE(seen.window_gone_after_remove);
}

// A 2 by 2 image needs 2 × 2 × 4 = 16 values. Only four are given, so add_icon fails with the
// message checked below.
TEST(ShellTray, RefusesAnImageThatDoesNotMatchItsSize) {
  Status added;
  DesktopApp desktop;
  desktop.setup = [&](AppHandle app, Win32Backend&) -> Status {
    TrayIconSpec spec;
    spec.icon = RgbaImage{2, 2, {1, 2, 3, 4}};
    added = app.tray().add_icon(app, std::move(spec));
    app.exit(0);
    return {};
  };
  EXPECT_EQ(run_desktop_app(std::move(desktop)), 0);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "the tray icon's image does not match its size");
}

// A ShellTray that never added an icon refuses to notify, even with no app or loop running.
TEST(ShellTray, ANotificationWithoutAnIconIsAnError) {
  ShellTray tray;
  auto shown = tray.notify("Ana", "hello");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "the tray icon is not shown");
}

}  // namespace
}  // namespace quorvan::framework::win32

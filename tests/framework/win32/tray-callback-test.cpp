// The tray's messages as the framework reads them, and the texts it hands the shell.
#include "framework/win32/tray-callback.hpp"
#include "platform/windows/windows-api.hpp"

#include <shellapi.h>

#include <gtest/gtest.h>

namespace quorvan::framework::win32 {
namespace {

// One table row: the shell's notification code, the icon's menu_on_left_click setting, the icon
// event expected (none when nothing should reach the handler), and whether the menu should open.
struct Case {
  unsigned notification;
  bool menu_on_left_click;
  std::optional<TrayIconEvent> event;
  bool open_menu;
};

constexpr auto kClick = TrayEventKind::Click;
constexpr auto kUp = MouseButtonState::Up;
constexpr auto kDown = MouseButtonState::Down;

TEST(TrayCallback, MapsTheShellsNotificationsToIconEventsAndTheMenu) {
  // With menu_on_left_click set, a left release opens the menu instead of giving an event.
  // NIN_KEYSELECT counts as a left click, but NIN_SELECT gives nothing. WM_CONTEXTMENU opens the
  // menu under either setting. Move, Enter and Leave report Left and Up as their button and state.
  const Case cases[] = {
      {WM_LBUTTONUP, false, TrayIconEvent{kClick, MouseButton::Left, kUp}, false},
      {WM_LBUTTONUP, true, std::nullopt, true},
      {WM_LBUTTONDOWN, false, TrayIconEvent{kClick, MouseButton::Left, kDown}, false},
      {NIN_KEYSELECT, false, TrayIconEvent{kClick, MouseButton::Left, kUp}, false},
      {NIN_SELECT, false, std::nullopt, false},
      {WM_LBUTTONDBLCLK, false, TrayIconEvent{TrayEventKind::DoubleClick, MouseButton::Left, kUp}, false},
      {WM_RBUTTONDOWN, false, TrayIconEvent{kClick, MouseButton::Right, kDown}, false},
      {WM_RBUTTONUP, false, TrayIconEvent{kClick, MouseButton::Right, kUp}, false},
      {WM_MBUTTONUP, false, TrayIconEvent{kClick, MouseButton::Middle, kUp}, false},
      {WM_CONTEXTMENU, false, std::nullopt, true},
      {WM_CONTEXTMENU, true, std::nullopt, true},
      {WM_MOUSEMOVE, false, TrayIconEvent{TrayEventKind::Move, MouseButton::Left, kUp}, false},
      {NIN_POPUPOPEN, false, TrayIconEvent{TrayEventKind::Enter, MouseButton::Left, kUp}, false},
      {NIN_POPUPCLOSE, false, TrayIconEvent{TrayEventKind::Leave, MouseButton::Left, kUp}, false},
      {NIN_BALLOONUSERCLICK, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The trace adds the notification in hex and the flag to any failure, so the failing row can
    // be found.
    SCOPED_TRACE(testing::Message() << "notification 0x" << std::hex << c.notification << " menu on left click "
                                    << c.menu_on_left_click);
    const TrayCallback got = interpret_tray_callback(c.notification, c.menu_on_left_click);
    EXPECT_EQ(got.open_menu, c.open_menu);
    // ASSERT ends the whole test at the first row whose event presence differs, so the
    // dereferences below never touch an empty optional.
    ASSERT_EQ(got.event.has_value(), c.event.has_value());
    if (!c.event) continue;
    EXPECT_EQ(got.event->kind, c.event->kind);
    EXPECT_EQ(got.event->button, c.event->button);
    EXPECT_EQ(got.event->state, c.event->state);
  }
}

TEST(TrayCallback, DoublesAmpersandsSoMenuTextsShowAsWritten) {
  EXPECT_EQ(menu_label("Open Quorvan"), L"Open Quorvan");
  // A single ampersand would be read by the menu as a mnemonic marker, so it is doubled to show as
  // written.
  EXPECT_EQ(menu_label("Sync & share"), L"Sync && share");
  EXPECT_EQ(menu_label("Öffnen"), L"\u00D6ffnen");
}

TEST(TrayCallback, CutsTextToTheFieldAtAWholeCharacter) {
  EXPECT_EQ(fit_text("Ana", 64), L"Ana");
  EXPECT_EQ(fit_text("abcd", 4), L"abc");  // three units and the terminator
  EXPECT_EQ(fit_text("abc", 4), L"abc");
  // "ab" then U+1F600, a surrogate pair: the pair does not fit whole in three units.
  EXPECT_EQ(fit_text("ab\xF0\x9F\x98\x80", 4), L"ab");
  // Here "a" and the pair take exactly three units, so the pair stays whole and "z" is dropped.
  EXPECT_EQ(fit_text("a\xF0\x9F\x98\x80z", 4), L"a\xD83D\xDE00");
  // A size of zero leaves no room even for the terminator, so the result is empty.
  EXPECT_EQ(fit_text("anything", 0), L"");
}

}  // namespace
}  // namespace quorvan::framework::win32

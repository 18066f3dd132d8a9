/*
 * Turns the notification code of a version-4 tray callback into a TrayCallback, and prepares
 * strings for Win32's fixed fields: menu labels with literal ampersands doubled, and text cut to a
 * UTF-16 capacity.
 */
#include "framework/win32/tray-callback.hpp"

#include "platform/windows/wide-text.hpp"
#include "platform/windows/windows-api.hpp"

#include <shellapi.h>

namespace quorvan::framework::win32 {
namespace {

TrayIconEvent click(MouseButton button, MouseButtonState state) {
  return TrayIconEvent{TrayEventKind::Click, button, state};
}

}  // namespace

TrayCallback interpret_tray_callback(unsigned notification, bool menu_on_left_click) {
  TrayCallback out;
  // A code not listed here leaves both fields empty: no event and no menu.
  switch (notification) {
    case WM_LBUTTONDOWN: out.event = click(MouseButton::Left, MouseButtonState::Down); break;
    case WM_LBUTTONUP:
    // Keyboard selection counts as a left release.
    case NIN_KEYSELECT:
      if (menu_on_left_click) {
        out.open_menu = true;
      } else {
        out.event = click(MouseButton::Left, MouseButtonState::Up);
      }
      break;
    case WM_LBUTTONDBLCLK:
      // A double click reports Up, since it follows a release.
      out.event = TrayIconEvent{TrayEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Up};
      break;
    case WM_RBUTTONDOWN: out.event = click(MouseButton::Right, MouseButtonState::Down); break;
    case WM_RBUTTONUP: out.event = click(MouseButton::Right, MouseButtonState::Up); break;
    case WM_MBUTTONDOWN: out.event = click(MouseButton::Middle, MouseButtonState::Down); break;
    case WM_MBUTTONUP: out.event = click(MouseButton::Middle, MouseButtonState::Up); break;
    // This opens the menu whatever menu_on_left_click says; the right button's release has already
    // come as its own event.
    case WM_CONTEXTMENU: out.open_menu = true; break;
    // Move, Enter and Leave carry Left and Up though no button is involved.
    case WM_MOUSEMOVE: out.event = TrayIconEvent{TrayEventKind::Move, MouseButton::Left, MouseButtonState::Up}; break;
    case NIN_POPUPOPEN: out.event = TrayIconEvent{TrayEventKind::Enter, MouseButton::Left, MouseButtonState::Up}; break;
    case NIN_POPUPCLOSE:
      out.event = TrayIconEvent{TrayEventKind::Leave, MouseButton::Left, MouseButtonState::Up};
      break;
    default: break;
  }
  return out;
}

// For example, "Save & quit" becomes "Save && quit".
std::wstring menu_label(std::string_view text) {
  std::wstring wide = platform::widen(text);
  std::wstring out;
  out.reserve(wide.size());
  for (wchar_t c : wide) {
    out.push_back(c);
    if (c == L'&') out.push_back(L'&');
  }
  return out;
}

std::wstring fit_text(std::string_view utf8, std::size_t capacity) {
  std::wstring wide = platform::widen(utf8);
  if (capacity == 0) return {};
  // The terminator needs one unit, so text fits only when shorter than capacity: with capacity 5,
  // "abcd" stays whole.
  if (wide.size() < capacity) return wide;
  std::size_t keep = capacity - 1;
  // Never keep the first half of a surrogate pair without its second.
  if (keep > 0 && wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
  wide.resize(keep);
  return wide;
}

}  // namespace quorvan::framework::win32

#pragma once
// What the shell's tray messages mean to the framework. The icon is registered with
// NOTIFYICON_VERSION_4, so the notification comes in the low word of the message's lParam.
#include "framework/tray.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::framework::win32 {

struct TrayCallback {
  std::optional<TrayIconEvent> event;  // handed to the icon's event handler
  bool open_menu = false;
};

// A released left click (or the keyboard's selection) is the icon's click, unless the menu opens
// on a left click; the context-menu gesture (after a right click's release, or Shift+F10 and the
// menu key) opens the menu. NIN_SELECT follows the left button's release and adds nothing to it.
TrayCallback interpret_tray_callback(unsigned notification, bool menu_on_left_click);

// A menu item's text as the menu shows it: "&" marks a mnemonic there, so a literal one is doubled.
std::wstring menu_label(std::string_view text);

// UTF-8 text for a fixed UTF-16 field of `capacity` units, its terminator included: cut short at
// a whole character when it does not fit.
std::wstring fit_text(std::string_view utf8, std::size_t capacity);

}  // namespace quorvan::framework::win32

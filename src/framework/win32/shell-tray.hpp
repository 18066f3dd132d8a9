#pragma once
// The framework's Tray on Windows: one icon in the notification area (Shell_NotifyIcon) on a
// hidden window of its own, its menu a popup menu, and the chat notifications shown as the icon's
// notification (NIF_INFO, which Windows 10 and 11 show as a toast). Loop's thread only.
#include "framework/app-handle.hpp"
#include "framework/tray.hpp"
#include "framework/win32/icon-handle.hpp"
#include "framework/win32/window-target.hpp"

#include <shellapi.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvan::framework::win32 {

class ShellTray final : public Tray, private WindowTarget {
 public:
  // The message the shell sends the icon's window about the icon.
  static constexpr UINT kCallbackMessage = WM_APP + 0x10;
  // Menu item i (from 0) sends WM_COMMAND with this id plus i.
  static constexpr UINT kFirstCommand = 0x100;

  ShellTray() = default;
  ~ShellTray() override;
  ShellTray(const ShellTray&) = delete;
  ShellTray& operator=(const ShellTray&) = delete;

  // One icon: a second is refused. An icon the shell does not take now (no taskbar yet) is added
  // again when the taskbar announces itself.
  [[nodiscard]] Status add_icon(const AppHandle& app, TrayIconSpec spec) override;
  void remove_all() override;

  // The icon's notification with this title and body, cut to the fields' sizes.
  [[nodiscard]] Status notify(const std::string& title, const std::string& body);

  // The icon's window (nullptr without an icon) and whether the shell shows the icon.
  HWND window() const { return window_; }
  bool shown() const { return shown_; }

 private:
  LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  NOTIFYICONDATAW icon_data(UINT flags) const;
  bool register_icon();
  void open_menu(POINT at);

  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  bool shown_ = false;
  IconHandle image_;
  std::wstring tooltip_;
  std::vector<TrayMenuItem> menu_;
  bool menu_on_left_click_ = true;
  std::function<void(const std::string&)> on_menu_;
  std::function<void(const TrayIconEvent&)> on_event_;
};

}  // namespace quorvan::framework::win32

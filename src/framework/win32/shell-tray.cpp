#include "framework/win32/shell-tray.hpp"

#include "framework/win32/tray-callback.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>

namespace quorvan::framework::win32 {
namespace {

constexpr UINT kIconId = 1;

template <std::size_t N>
void copy_into(wchar_t (&field)[N], const std::wstring& text) {
  const std::size_t count = text.size() < N ? text.size() : N - 1;
  std::wmemcpy(field, text.data(), count);
  field[count] = L'\0';
}

}  // namespace

ShellTray::~ShellTray() { remove_all(); }

Status ShellTray::add_icon(const AppHandle& app, TrayIconSpec spec) {
  if (window_ != nullptr) return fail("the tray already has an icon");
  if (spec.icon && spec.icon->rgba.size() != std::uint64_t{spec.icon->width} * spec.icon->height * 4) {
    return fail("the tray icon's image does not match its size");
  }
  // A hidden top-level window, not a message-only one: only top-level windows hear the
  // taskbar's "TaskbarCreated" when Explorer starts again.
  WindowShape shape;
  shape.class_name = L"QuorvanTray";
  HWND window = create_target_window(shape, this);
  if (window == nullptr) {
    shape.parent = HWND_MESSAGE;
    window = create_target_window(shape, this);
  }
  if (window == nullptr) {
    return fail("cannot create the tray icon's window (os error " + std::to_string(::GetLastError()) + ")");
  }
  window_ = window;
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  image_ = icon_from_rgba(spec.icon);
  tooltip_ = fit_text(spec.tooltip, std::size(NOTIFYICONDATAW{}.szTip));
  menu_ = std::move(spec.menu);
  menu_on_left_click_ = spec.menu_on_left_click;
  if (spec.on_menu) {
    on_menu_ = [app, on_menu = std::move(spec.on_menu)](const std::string& id) { on_menu(app, id); };
  }
  if (spec.on_event) {
    on_event_ = [app, on_event = std::move(spec.on_event)](const TrayIconEvent& e) { on_event(app, e); };
  }
  shown_ = register_icon();
  return {};
}

void ShellTray::remove_all() {
  if (window_ == nullptr) return;
  if (shown_) {
    NOTIFYICONDATAW data = icon_data(0);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
  }
  shown_ = false;
  HWND window = window_;
  window_ = nullptr;
  ::DestroyWindow(window);
  on_menu_ = nullptr;
  on_event_ = nullptr;
  menu_.clear();
  image_.reset();
}

NOTIFYICONDATAW ShellTray::icon_data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = flags;
  return data;
}

bool ShellTray::register_icon() {
  NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = image_ ? image_.get() : ::LoadIconW(nullptr, IDI_APPLICATION);
  copy_into(data.szTip, tooltip_);
  if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  // Without version 4 the clicks still arrive, in the older form; only the keyboard's differ.
  (void)::Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

Status ShellTray::notify(const std::string& title, const std::string& body) {
  if (window_ == nullptr || !shown_) return fail("the tray icon is not shown");
  NOTIFYICONDATAW data = icon_data(NIF_INFO);
  copy_into(data.szInfoTitle, fit_text(title, std::size(data.szInfoTitle)));
  copy_into(data.szInfo, fit_text(body, std::size(data.szInfo)));
  // The tray icon's own image, and quiet while the user has asked for quiet.
  data.dwInfoFlags = NIIF_USER | NIIF_RESPECT_QUIET_TIME;
  if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) return fail("the notification area refused the notification");
  return {};
}

void ShellTray::open_menu(POINT at) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  for (std::size_t i = 0; i < menu_.size(); ++i) {
    ::AppendMenuW(menu, MF_STRING, kFirstCommand + i, menu_label(menu_[i].text).c_str());
  }
  // The menu closes when the user clicks elsewhere only if its window is in the foreground.
  ::SetForegroundWindow(window_);
  UINT flags = TPM_RIGHTBUTTON | TPM_BOTTOMALIGN;
  flags |= ::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  // The choice comes back as WM_COMMAND once the menu's loop has ended.
  ::TrackPopupMenuEx(menu, flags, at.x, at.y, window_, nullptr);
  ::PostMessageW(window_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
}

LRESULT ShellTray::on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCallbackMessage) {
    const TrayCallback callback = interpret_tray_callback(LOWORD(lparam), menu_on_left_click_);
    if (callback.event && on_event_) {
      const auto handler = on_event_;  // a copy: the handler may remove the icon
      handler(*callback.event);
    }
    if (callback.open_menu) {
      // Version 4 gives the anchor in wParam; the cursor stands in where there is none.
      POINT at{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
      if (at.x == 0 && at.y == 0) ::GetCursorPos(&at);
      open_menu(at);
    }
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    const UINT id = LOWORD(wparam);
    if (id >= kFirstCommand && id - kFirstCommand < menu_.size() && on_menu_) {
      // Copies: the handler may remove the icon.
      const std::string item = menu_[id - kFirstCommand].id;
      const auto handler = on_menu_;
      handler(item);
    }
    return 0;
  }
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    // Explorer started (again): the icon it had is gone.
    shown_ = register_icon();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quorvan::framework::win32

/*
 * Sends each message of a window made by create_target_window to the WindowTarget given at its
 * creation. The pointer travels as the creation parameter and is stored in the window's user data
 * at WM_NCCREATE. It is then read back for each message and cleared at WM_NCDESTROY. Messages with
 * no target go to DefWindowProcW. A class is registered once per name and then reused.
 */
#include "framework/win32/window-target.hpp"

namespace quorvan::framework::win32 {
namespace {

LRESULT CALLBACK target_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The user data starts at zero, so any message that arrives before WM_NCCREATE goes to
  // DefWindowProcW.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* target = reinterpret_cast<WindowTarget*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // The pointer is read before this clear, so the target still gets WM_NCDESTROY itself and
  // nothing after it.
  if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (target == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return target->on_message(window, message, wparam, lparam);
}

bool register_class(const WindowShape& shape) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (::GetClassInfoExW(instance, shape.class_name, &existing)) return true;
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = target_proc;
  cls.hInstance = instance;
  cls.lpszClassName = shape.class_name;
  cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  cls.hIcon = shape.icon;
  cls.hIconSm = shape.icon;
  // If another thread registered the class between the check and this call, that still counts as
  // success.
  return ::RegisterClassExW(&cls) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

HWND create_target_window(const WindowShape& shape, WindowTarget* target) {
  if (!register_class(shape)) return nullptr;
  return ::CreateWindowExW(shape.ex_style, shape.class_name, shape.title, shape.style, CW_USEDEFAULT, CW_USEDEFAULT,
                           shape.width, shape.height, shape.parent, nullptr, ::GetModuleHandleW(nullptr), target);
}

}  // namespace quorvan::framework::win32

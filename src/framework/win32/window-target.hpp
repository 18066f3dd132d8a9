#pragma once
// Windows whose messages go to a C++ object. The object is stored with the window when it is
// created and forgotten when the window is gone, so a message never reaches a destroyed object
// as long as the object destroys its window first.
#include "platform/windows/windows-api.hpp"

namespace quorvan::framework::win32 {

class WindowTarget {
 public:
  virtual ~WindowTarget() = default;
  // Called on the window's thread; the default handling is DefWindowProcW's.
  virtual LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;
};

struct WindowShape {
  const wchar_t* class_name = L"";
  const wchar_t* title = L"";
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;  // HWND_MESSAGE for a window that only receives messages
  int width = CW_USEDEFAULT;
  int height = CW_USEDEFAULT;
  HICON icon = nullptr;  // the class's icon, taken from the first window of that class
};

// Registers the class on first use and creates the window on the calling thread; nullptr when
// either fails (GetLastError tells why).
HWND create_target_window(const WindowShape& shape, WindowTarget* target);

}  // namespace quorvan::framework::win32

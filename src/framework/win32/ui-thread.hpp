#pragma once
// Which thread runs the Win32 message loop: recorded once when the backend prepares it.
namespace quorvan::framework::win32 {

void mark_ui_thread();
bool on_ui_thread();

}  // namespace quorvan::framework::win32

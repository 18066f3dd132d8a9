#pragma once
// Which thread is the GTK main thread: recorded once when the backend prepares the display.
#include <thread>

namespace quorvan::framework::gtk {

void mark_ui_thread();
bool on_ui_thread();

}  // namespace quorvan::framework::gtk

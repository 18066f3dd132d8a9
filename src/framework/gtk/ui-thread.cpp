/*
 * Records the GTK main thread's id so that any thread can ask whether it is that thread.
 */
#include "framework/gtk/ui-thread.hpp"

#include <atomic>

namespace quorvan::framework::gtk {
namespace {
std::atomic<std::thread::id> ui_thread_id{};
}

void mark_ui_thread() { ui_thread_id.store(std::this_thread::get_id()); }

bool on_ui_thread() { return ui_thread_id.load() == std::this_thread::get_id(); }

}  // namespace quorvan::framework::gtk

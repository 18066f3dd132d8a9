/*
 * Records the message loop's thread in an atomic, so any thread can ask whether it is that thread.
 */
#include "framework/win32/ui-thread.hpp"

#include <atomic>
#include <thread>

namespace quorvan::framework::win32 {
namespace {
std::atomic<std::thread::id> ui_thread_id{};
}

void mark_ui_thread() { ui_thread_id.store(std::this_thread::get_id()); }

bool on_ui_thread() { return ui_thread_id.load() == std::this_thread::get_id(); }

}  // namespace quorvan::framework::win32

#include "shell/window-events.hpp"

namespace quorvan::shell {
namespace {

void open_pending_chat(const framework::AppHandle& app, const MonotonicNow& now) {
  auto* pending = app.try_state<PendingChat>();
  if (pending == nullptr) return;
  // Taken whatever it holds: a chat too old to open is dropped, not kept for a later focus.
  auto entry = pending->take();
  if (!entry) return;
  const auto at = now();
  const auto elapsed = at > entry->shown_at ? at - entry->shown_at : PendingChat::Clock::duration::zero();
  if (elapsed >= kOpenChatBound) return;
  // Emitting fails only for a malformed event name, and this one is fixed.
  (void)app.emit("open-chat", {{"conversationId", entry->conversation_id}});
}

}  // namespace

void handle_window_event(const framework::AppHandle& app, framework::WindowEvent& event) {
  handle_window_event_at(app, event, [] { return PendingChat::Clock::now(); });
}

void handle_window_event_at(const framework::AppHandle& app, framework::WindowEvent& event, const MonotonicNow& now) {
  switch (event.kind()) {
    case framework::WindowEventKind::CloseRequested:
      // The shell lives on in the tray; only "Quit" ends it.
      event.prevent_close();
      // A window that cannot be hidden stays as it is; nobody is waiting to be told.
      if (auto window = app.window(event.label())) (void)window->hide();
      break;
    case framework::WindowEventKind::Focused: open_pending_chat(app, now); break;
    default: break;
  }
}

}  // namespace quorvan::shell

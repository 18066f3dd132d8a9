#include "shell/window-events.hpp"

#include "shell/pending-chat.hpp"

namespace quorvan::shell {
namespace {

void open_pending_chat(const framework::AppHandle& app) {
  auto* pending = app.try_state<PendingChat>();
  if (pending == nullptr) return;
  auto entry = pending->take();
  if (!entry) return;
  auto now = PendingChat::Clock::now();
  auto elapsed = now > entry->shown_at ? now - entry->shown_at : PendingChat::Clock::duration::zero();
  if (elapsed >= kOpenChatBound) return;
  (void)app.emit("open-chat", {{"conversationId", entry->conversation_id}});
}

}  // namespace

void handle_window_event(framework::AppHandle app, framework::WindowEvent& event) {
  switch (event.kind()) {
    case framework::WindowEventKind::CloseRequested:
      event.prevent_close();
      if (auto window = app.window(event.label())) (void)window->hide();
      break;
    case framework::WindowEventKind::Focused:
      open_pending_chat(app);
      break;
    default:
      break;
  }
}

}  // namespace quorvan::shell

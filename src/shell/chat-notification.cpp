#include "shell/chat-notification.hpp"

#include "agent/ensure-agent.hpp"
#include "framework/notifications.hpp"
#include "shell/chat-notification-text.hpp"
#include "shell/chat-toasts.hpp"
#include "shell/main-window.hpp"

namespace quorvan::shell {
namespace {

bool is_chat_new(const nlohmann::json& event) {
  if (!event.is_object()) return false;
  auto kind = event.find("event");
  return kind != event.end() && kind->is_string() && kind->get_ref<const std::string&>() == kChatNewEvent;
}

// Only the JSON value true: the text "true" or the number 1 do not mark a read-along chat.
bool read_along(const nlohmann::json& event) {
  auto observer = event.find("observer");
  return observer != event.end() && observer->is_boolean() && observer->get<bool>();
}

const std::string* non_empty_conversation_id(const nlohmann::json& event) {
  auto id = event.find("conversationId");
  if (id == event.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return nullptr;
  return &id->get_ref<const std::string&>();
}

}  // namespace

bool window_in_view(const framework::Window* window) {
  if (window == nullptr) return false;
  const Result<bool> visible = window->is_visible();
  if (!visible || !*visible) return false;
  const Result<bool> focused = window->is_focused();
  return focused && *focused;
}

bool should_notify_chat(const nlohmann::json& event, const settings::NotifySettings& settings, bool in_view) {
  if (!is_chat_new(event) || !settings.enabled || in_view) return false;
  return !read_along(event) || settings.observed;
}

nlohmann::json render_trace_kv(bool keep_private, bool truncated) {
  return {{"kind", "chat"}, {"private", keep_private ? "true" : "false"}, {"truncated", truncated ? "true" : "false"}};
}

runtime::Task<void> trace_toast_task(framework::AppHandle app, nlohmann::json kv) {
  auto* shell = app.try_state<agent::Shell>();
  if (shell == nullptr) co_return;
  // Not forced: a trace never restarts an agent that has ended; it is simply lost.
  auto ensured = co_await agent::ensure_agent(app, *shell, false);
  if (!ensured) co_return;
  nlohmann::json args = {{"msg", "notif.render"}, {"kv", std::move(kv)}};
  // The trace is best effort: its reply or failure changes nothing here.
  (void)co_await agent::send_agent_request(std::move(*ensured), "trace.mail", std::move(args));
}

void notify_chat_if_wanted(const framework::AppHandle& app, const nlohmann::json& event) {
  notify_chat_if_wanted_at(app, event, [] { return PendingChat::Clock::now(); });
}

namespace {

void show_toast(const framework::AppHandle& app, ToastShow show) {
  runtime::spawn(app.executor(), trace_toast_task(app, render_trace_kv(show.keep_private, show.truncated)));
  if (auto* notifications = app.plugin<framework::NotificationsPlugin>()) {
    // A notification the desktop refuses is lost; the page still receives the event.
    (void)notifications->show_replacing(std::move(show.tag), std::move(show.title), std::move(show.body));
  }
}

// Shows what the coalescer held back, each when its time comes, until nothing is held.
runtime::Task<void> held_toasts_task(framework::AppHandle app, ChatClock now) {
  auto* toasts = app.try_state<ChatToasts>();
  if (toasts == nullptr) co_return;
  for (;;) {
    ChatToasts::Due due = toasts->take_due(now());
    for (auto& show : due.shows) show_toast(app, std::move(show));
    if (!due.next) co_return;
    const auto wait = *due.next - now();
    if (wait > ChatToastCoalescer::Clock::duration::zero() && !co_await runtime::sleep_for(wait)) co_return;
  }
}

}  // namespace

void notify_chat_if_wanted_at(const framework::AppHandle& app, const nlohmann::json& event, const ChatClock& now) {
  const auto window = main_window(app);
  const bool in_view = window_in_view(window.get());
  // Only a chat message can raise a notification: no other event costs a look at the settings.
  if (!is_chat_new(event)) return;
  auto* toasts = app.try_state<ChatToasts>();
  const auto path = settings::notify_settings_path(app.app_local_data_dir());
  const settings::NotifySettings settings = toasts ? toasts->settings.get(path) : settings::load_notify_settings(path);
  if (!should_notify_chat(event, settings, in_view)) {
    // The user is looking at the chats: what is held back is dropped.
    if (in_view && toasts) toasts->clear();
    return;
  }

  ChatNotificationText text = word_chat_notification(event, settings.keepPrivate);

  // An event without a usable id leaves an earlier pending chat in place.
  const std::string* id = non_empty_conversation_id(event);
  if (!toasts) {
    runtime::spawn(app.executor(), trace_toast_task(app, render_trace_kv(settings.keepPrivate, text.truncated)));
    if (id) {
      if (auto* pending = app.try_state<PendingChat>()) pending->put(*id, now());
    }
    if (auto* notifications = app.plugin<framework::NotificationsPlugin>()) {
      (void)notifications->show(std::move(text.title), std::move(text.body));
    }
    return;
  }

  const std::string tag = id ? *id : std::string();
  ChatToasts::Offered offered = toasts->offer(tag, std::move(text), settings.keepPrivate, now());
  if (id) {
    if (auto* pending = app.try_state<PendingChat>()) pending->put(*id, now());
  }
  if (offered.now) show_toast(app, std::move(*offered.now));
  if (offered.start_timer) runtime::spawn(app.executor(), held_toasts_task(app, now));
}

}  // namespace quorvan::shell

#include "shell/chat-notification.hpp"

#include "agent/ensure-agent.hpp"
#include "framework/notifications.hpp"
#include "shell/chat-notification-text.hpp"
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

bool should_notify_chat(const nlohmann::json& event, const toast::NotifySettings& settings, bool in_view) {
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

void notify_chat_if_wanted_at(const framework::AppHandle& app, const nlohmann::json& event, const ChatClock& now) {
  // Read for every event, whatever its kind: no copy is kept, so a change counts from the next one.
  const toast::NotifySettings settings = toast::load_notify_settings(toast::notify_settings_path(app.app_local_data_dir()));
  const auto window = main_window(app);
  if (!should_notify_chat(event, settings, window_in_view(window.get()))) return;

  ChatNotificationText text = word_chat_notification(event, settings.keepPrivate);

  runtime::spawn(app.executor(), trace_toast_task(app, render_trace_kv(settings.keepPrivate, text.truncated)));

  // An event without a usable id leaves an earlier pending chat in place.
  if (const std::string* id = non_empty_conversation_id(event)) {
    if (auto* pending = app.try_state<PendingChat>()) pending->put(*id, now());
  }

  if (auto* notifications = app.plugin<framework::NotificationsPlugin>()) {
    // A notification the desktop refuses is lost; the page still receives the event.
    (void)notifications->show(std::move(text.title), std::move(text.body));
  }
}

}  // namespace quorvan::shell

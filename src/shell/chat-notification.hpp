#pragma once
// Whether a "chat.new" event from the agent raises a desktop notification, and what follows one:
// the render trace to the agent and the pending chat that a later focus gain opens.
#include "framework/app-handle.hpp"
#include "framework/window.hpp"
#include "runtime/runtime.hpp"
#include "shell/pending-chat.hpp"
#include "settings/notify-settings.hpp"

#include <nlohmann/json.hpp>

#include <functional>

namespace quorvan::shell {

inline constexpr std::string_view kChatNewEvent = "chat.new";

// The user is looking at the window: it exists, is visible and, asked only then, is focused. A
// query that fails counts as false.
bool window_in_view(const framework::Window* window);

// The decision: a "chat.new" event, notifications enabled, the window not in view, and the chat
// not one the user only reads along in (`observer` exactly true) unless those are wanted too.
bool should_notify_chat(const nlohmann::json& event, const settings::NotifySettings& settings, bool in_view);

// The `kv` of the render trace; its values are the texts "true" and "false".
nlohmann::json render_trace_kv(bool keep_private, bool truncated);

// Ensures an agent without forcing a new one and sends it `trace.mail` {"msg": "notif.render",
// "kv": kv}; the outcome, a failure included, is dropped.
runtime::Task<void> trace_toast_task(framework::AppHandle app, nlohmann::json kv);

// The monotonic clock that stamps the pending chat; tests pass a fixed one.
using ChatClock = std::function<PendingChat::Clock::time_point()>;

// Runs the decision for one agent event of any kind and, when it says so, words the notification,
// starts the render trace, records the pending chat (only for a conversation id that is a
// non-empty text) and shows the notification. Events of other kinds are left alone at once.
//
// With the managed ChatToasts state the settings are read again only when their file has
// changed, and notifications are coalesced (see chat-toast-coalescer.hpp): one per conversation,
// replaced as more messages arrive, with a render trace for each one shown. Without it every
// message is read for, traced and shown on its own. The window is asked afresh each time. Never
// fails: every failure on the way is dropped.
void notify_chat_if_wanted(const framework::AppHandle& app, const nlohmann::json& event);
void notify_chat_if_wanted_at(const framework::AppHandle& app, const nlohmann::json& event, const ChatClock& now);

}  // namespace quorvan::shell

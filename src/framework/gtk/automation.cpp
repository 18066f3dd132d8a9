/*
 * Connects a WebKit web context to WebDriver sessions through one AutomationHooks record stored as
 * object data on the context under kHooksKey. enable_automation stores or refreshes that record
 * and connects "automation-started". on_automation_started gives the session the app's name and
 * version and connects "create-web-view". on_create_web_view hands out the view from the hooks
 * and, once per view, connects "close" to on_view_close, which runs on_view_closed. Every handler
 * reads the hooks through the pointer it was connected with, so overwriting the record in place
 * reaches all of them.
 */
#include "framework/gtk/automation.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace quorvan::framework::gtk {
namespace {

// Everything a session needs, shared by every signal handler of one context.
struct AutomationHooks {
  std::function<WebKitWebView*()> view_for_session;
  std::string app_name;
  std::array<guint64, 3> version{0, 0, 0};
  std::function<void()> on_view_closed;
};

constexpr const char* kHooksKey = "quorvan-automation-hooks";
constexpr const char* kCloseConnectedKey = "quorvan-automation-close-connected";

// "0.2.65-beta+7" → {0, 2, 65}. The numbers only: WebKit wants three integers.
std::array<guint64, 3> parse_version(const char* text) {
  std::array<guint64, 3> parts{0, 0, 0};
  if (text == nullptr) return parts;
  std::size_t index = 0;
  for (const char* p = text; *p != '\0' && index < parts.size(); ++p) {
    if (*p >= '0' && *p <= '9') {
      guint64 digit = static_cast<guint64>(*p - '0');
      // Saturate rather than wrap on absurdly long numbers.
      if (parts[index] > (G_MAXUINT64 - digit) / 10) {
        parts[index] = G_MAXUINT64;
      } else {
        parts[index] = parts[index] * 10 + digit;
      }
    } else if (*p == '.') {
      ++index;
    } else {
      break;
    }
  }
  return parts;
}

void on_view_close(WebKitWebView*, gpointer user_data) {
  auto* hooks = static_cast<AutomationHooks*>(user_data);
  if (hooks->on_view_closed) hooks->on_view_closed();
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer user_data) {
  auto* hooks = static_cast<AutomationHooks*>(user_data);
  WebKitWebView* view = hooks->view_for_session ? hooks->view_for_session() : nullptr;
  // With no callable, or a null view from it, the session gets no view.
  if (view == nullptr) return nullptr;
  // WebKit refuses (and logs) a view that was not created for automation; say so plainly.
  if (!webkit_web_view_is_controlled_by_automation(view)) {
    g_warning("automation: the main view was not created controlled by automation");
    return nullptr;
  }
  // A second session reuses the same view: connect "close" only once.
  if (g_object_get_data(G_OBJECT(view), kCloseConnectedKey) == nullptr) {
    g_object_set_data(G_OBJECT(view), kCloseConnectedKey, GINT_TO_POINTER(1));
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), hooks);
  }
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
  auto* hooks = static_cast<AutomationHooks*>(user_data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, hooks->app_name.c_str());
  webkit_application_info_set_version(info, hooks->version[0], hooks->version[1], hooks->version[2]);
  webkit_automation_session_set_application_info(session, info);
  // Only this function's own reference is dropped, after handing the info to the session.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), hooks);
}

void delete_hooks(gpointer data) { delete static_cast<AutomationHooks*>(data); }

}  // namespace

bool automation_requested() {
  // Only the exact text "1" counts; "true" or "01" does not.
  const char* value = std::getenv("QUORVAN_AUTOMATION");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* manager,
                               bool controlled_by_automation) {
  // A null context means the default one.
  if (context == nullptr) context = webkit_web_context_get_default();
  // With no manager the property is left out, leaving it to WebKit's default.
  if (manager != nullptr) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                        "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE,
                                        nullptr));
  }
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                      controlled_by_automation ? TRUE : FALSE, nullptr));
}

void enable_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view_for_session,
                       const char* app_name, const char* version, std::function<void()> on_view_closed) {
  // A null context leaves automation off.
  if (context == nullptr) return;
  // A second call updates the hooks in place: the signals stay connected to the same object.
  if (auto* hooks = static_cast<AutomationHooks*>(g_object_get_data(G_OBJECT(context), kHooksKey))) {
    *hooks = AutomationHooks{std::move(view_for_session), app_name != nullptr ? app_name : "", parse_version(version),
                             std::move(on_view_closed)};
    // No signal is connected again; the existing handlers see the new contents.
    return;
  }
  auto* hooks = new AutomationHooks{std::move(view_for_session), app_name != nullptr ? app_name : "",
                                    parse_version(version), std::move(on_view_closed)};
  // The hooks live exactly as long as the context that calls them.
  g_object_set_data_full(G_OBJECT(context), kHooksKey, hooks, delete_hooks);
  // The hooks are attached before automation is allowed and the signal is connected with them as
  // user data.
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), hooks);
}

}  // namespace quorvan::framework::gtk

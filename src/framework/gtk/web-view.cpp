#include "framework/gtk/web-view.hpp"

#include "framework/app-scheme.hpp"
#include "framework/gtk/automation.hpp"

namespace quorvan::framework::gtk {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto* rules = static_cast<const NavigationRules*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Every frame stays on the app's origin: page commands do not say which frame sent them.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && (is_app_origin(uri) || rules->allows(uri))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

bool NavigationRules::allows(std::string_view uri) const {
  std::lock_guard lock(mutex_);
  for (const auto& rule : rules_) {
    if (rule(uri)) return true;
  }
  return false;
}

WebKitWebView* make_app_web_view(WebKitWebContext* context, const NavigationRules& rules) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation",
                                            automation_requested() ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<NavigationRules*>(&rules));
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  return view;
}

}  // namespace quorvan::framework::gtk

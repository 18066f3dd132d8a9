/*
 * Builds the app's web view and connects three handlers that confine it. Navigations are allowed
 * only to the app's origin or to a URI that one of the rules accepts, new-window requests are
 * refused, and media permission is granted only for the microphone on the app's own page. The
 * rules object is passed by address as the decide-policy data and is read again on each
 * navigation. Rules added later with allow() therefore apply from the next navigation, and the
 * object must live as long as the view.
 */
#include "framework/gtk/web-view.hpp"

#include "framework/gtk/glib-handles.hpp"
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
      // A null URI is ignored rather than allowed. The origin check runs first, so the rules' lock
      // is taken only for outside addresses.
      if (uri != nullptr && (is_app_origin(uri) || rules->allows(uri))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      // TRUE marks the decision as handled, so WebKit applies no default of its own.
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    // Other decision types, such as responses, get WebKit's default handling.
    default: return FALSE;
  }
}

// Returning no widget means no new view is made for a window the page tries to open.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page records voice notes: the microphone is granted to the app's own page, and nothing else
// (no camera, no screen, no other origin) is.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // The view's current URI decides, not the requesting frame's. Before any page has loaded the
    // URI is null, and the request is denied.
    const char* uri = webkit_web_view_get_uri(view);
    const bool microphone_only = webkit_user_media_permission_is_for_audio_device(media) &&
                                 !webkit_user_media_permission_is_for_video_device(media) &&
                                 !webkit_user_media_permission_is_for_display_device(media);
    if (microphone_only && uri != nullptr && is_app_origin(uri)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  // Every other permission kind is denied outright.
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

bool NavigationRules::allows(std::string_view uri) const {
  // The lock covers rules being added with allow() on another thread while a navigation is
  // decided.
  std::lock_guard lock(mutex_);
  for (const auto& rule : rules_) {
    if (rule(uri)) return true;
  }
  return false;
}

WebKitWebView* make_app_web_view(WebKitWebContext* context, const NavigationRules& rules) {
  const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(),
                                   "is-controlled-by-automation", automation_requested() ? TRUE : FALSE, nullptr));
  // Without media streams enabled the page could not ask for the microphone at all.
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  // The const_cast only fits the gpointer parameter; the handler casts back to const and only
  // reads.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<NavigationRules*>(&rules));
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  return view;
}

}  // namespace quorvan::framework::gtk

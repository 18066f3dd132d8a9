#pragma once
// Makes the page's web view: its navigations stay on the app's origin and it opens no windows.
#include <webkit2/webkit2.h>

namespace quorvan::framework::gtk {

// Returns a floating reference, as gtk widgets are.
WebKitWebView* make_app_web_view(WebKitWebContext* context);

}  // namespace quorvan::framework::gtk

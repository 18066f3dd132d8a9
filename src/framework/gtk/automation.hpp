#pragma once
// Lets WebKitWebDriver drive the program's own window, so end-to-end tests click and read the real
// page. Self-contained: needs only GTK and WebKitGTK, nothing else of the framework.
//
// What the framework does with it, when automation_requested() is true:
//   1. Before the main window's view exists, call enable_automation() on the web context that
//      view will use, with a callable that returns that view (nullptr refuses the session).
//   2. Create the main window's view with create_web_view(context, manager, true): WebKit only
//      hands a view to a WebDriver session when it was created "controlled by automation".
//   3. When the driver closes the view (the session ends or the test closes the window), WebKit
//      emits "close" on it; enable_automation() connects that signal to `on_view_closed`. The
//      program should then exit with code 0, as a browser does when its last window closes; with
//      no callable given, nothing happens and the driver's own time-out ends the process.
// Without automation nothing changes: create_web_view(context, manager, false) is a plain view and
// enable_automation() is never called, so no remote-control server is ever reachable.
#include <functional>

#include <webkit2/webkit2.h>

namespace quorvan::framework::gtk {

// True only when the environment variable QUORVAN_AUTOMATION equals "1".
bool automation_requested();

// A new web view over `context` and `manager` (either may be null for WebKit's defaults), marked
// as controlled by automation when asked. The caller owns the floating reference as with any
// GtkWidget.
WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* manager,
                               bool controlled_by_automation);

// Allows automation on `context`. When a WebDriver session starts, the session is told the
// application's name and version (WebKitWebDriver's browserName capability must equal
// `app_name`), and the session's request for a browsing context is answered with
// `view_for_session()`. `version` is "major.minor.patch" (anything after the numbers is ignored;
// missing parts count as 0). Call on the main thread; the callables run on the main thread and
// live as long as `context`.
void enable_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view_for_session,
                       const char* app_name, const char* version, std::function<void()> on_view_closed = {});

}  // namespace quorvan::framework::gtk

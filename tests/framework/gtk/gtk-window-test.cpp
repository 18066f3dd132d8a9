// The real GTK backend under a display: the configured window, and the page under its policy.
#include "config/app-config.hpp"
#include "framework/app-builder.hpp"
#include "framework/gtk/gtk-backend.hpp"
#include "test-page.hpp"

#include <gtest/gtest.h>

namespace quorvan::framework {
namespace {

using testing::TestPage;

// The document's own script and an inline one both append to the title; only the first may run.
const TestPage& policy_page() {
  // Built once as a function-local static, so every test shares one page and the reference
  // returned stays valid for the whole program.
  static TestPage page({
      {"index.html",
       "text/html",
       "<!doctype html><html><head><title>T</title>"
       "<script src=\"app.js\"></script>"
       "<script>document.title += '-inline';</script>"
       "</head><body><p>test page</p></body></html>",
       {}},
      {"app.js", "text/javascript", "document.title += '-own';", {}},
  });
  return page;
}

// The configuration keeps only the page's address, so the page must outlive every application
// built from it; the static pages used here do.
config::AppConfig window_config(const config::EmbeddedPage& page) {
  config::AppConfig config;
  config.identifier = "app.quorvan.test";
  // With default-src 'self' and no 'unsafe-inline' for scripts, app.js may run but the inline
  // script is refused; only style-src adds 'unsafe-inline', so only styles may be inline.
  config.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
  config.window.label = "main";
  config.window.url = "index.html";
  config.window.title = "Quorvan Desktop";
  config.window.width = 960;
  config.window.height = 680;
  // The size test asks for 100 × 100 and expects these minimums, 640 × 420, to hold instead.
  config.window.min_width = 640;
  config.window.min_height = 420;
  // The first window test checks that the window is hidden at setup and shows only when asked.
  config.window.visible = false;
  config.page = &page;
  // A 2 × 1 icon: one red and one transparent pixel.
  config.default_window_icon = config::Icon{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}};
  return config;
}

// Runs an application on the real backend; `setup` gets the GTK window and must call exit.
int run_app(const config::EmbeddedPage& page, std::function<void(AppHandle, gtk::GtkAppWindow&)> setup) {
  // Shared with the setup lambda, which needs the backend itself to reach the GTK window labelled
  // main.
  auto backend = std::make_shared<gtk::GtkBackend>();
  AppBuilder builder(backend);
  // Setup fails with a Status when the backend has no window labelled main, instead of handing the
  // callback an empty window.
  builder.setup([backend, setup](AppHandle app) -> Status {
    auto window = backend->gtk_window("main");
    if (!window) return fail("no main window");
    setup(app, *window);
    // Whatever happens, the test ends.
    g_timeout_add_seconds(
        30,
        [](gpointer data) {
          // The watchdog's code 99 differs from every code the tests expect (0 or 7), so a test
          // that hangs until it fires fails on its code check.
          static_cast<AppHandle*>(data)->exit(99);
          return G_SOURCE_REMOVE;
        },
        new AppHandle(app));
    return {};
  });
  auto app = builder.build(window_config(page));
  // ASSERT macros need a function returning void, so a failed build is recorded with ADD_FAILURE
  // and -1 is returned, which no caller expects.
  if (!app) {
    ADD_FAILURE() << app.error();
    return -1;
  }
  // run blocks on the main loop until an exit call and returns the code that exit was given.
  return app->run();
}

TEST(GtkWindow, OpensInvisibleShowsOnRequestAndKeepsItsMinimumSize) {
  // Each default is the opposite of the expected result, so a field the callback never sets makes
  // its check fail.
  struct Seen {
    bool visible_at_setup = true;
    bool gtk_visible_at_setup = true;
    bool visible_after_show = false;
    int width = 0;
    int height = 0;
    std::string title;
    int icon_width = 0;
  } seen;

  int code = run_app(policy_page().page(), [&](AppHandle app, gtk::GtkAppWindow& window) {
    // value_or(true) turns an error from is_visible into visible, so an error fails the check
    // rather than passing it.
    seen.visible_at_setup = window.is_visible().value_or(true);
    // GTK's own widget flag is read as well, so the wrapper's answer and the toolkit's state are
    // checked separately.
    seen.gtk_visible_at_setup = gtk_widget_get_visible(GTK_WIDGET(window.gtk_window()));
    seen.title = gtk_window_get_title(window.gtk_window());
    if (GdkPixbuf* icon = gtk_window_get_icon(window.gtk_window())) seen.icon_width = gdk_pixbuf_get_width(icon);
    (void)app.window("main")->show();
    seen.visible_after_show = window.is_visible().value_or(false);
    // Asks for less than the configured minimum; after the delay the size read back must still be
    // at least 640 × 420.
    gtk_window_resize(window.gtk_window(), 100, 100);
    // Give the display time to apply the resize, then read the size back.
    struct Probe {
      AppHandle app;
      Seen* seen;
      GtkWindow* window;
    };
    // The probe carries a copy of the handle and the pointers the timer needs, and the callback
    // deletes it after requesting exit, since the timer fires once.
    g_timeout_add(
        800,
        [](gpointer data) {
          auto* probe = static_cast<Probe*>(data);
          gtk_window_get_size(probe->window, &probe->seen->width, &probe->seen->height);
          probe->app.exit(0);
          delete probe;
          return G_SOURCE_REMOVE;
        },
        new Probe{app, &seen, window.gtk_window()});
  });

  // Code 0 comes only from the probe's exit; a hang would give the watchdog's 99.
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(seen.visible_at_setup);
  EXPECT_FALSE(seen.gtk_visible_at_setup);
  EXPECT_TRUE(seen.visible_after_show);
  EXPECT_EQ(seen.title, "Quorvan Desktop");
  EXPECT_EQ(seen.icon_width, 2) << "the configuration's icon is the window's";
  EXPECT_GE(seen.width, 640);
  EXPECT_GE(seen.height, 420);
}

TEST(GtkWindow, ThePolicyRefusesInlineScriptsWhileThePagesOwnRun) {
  std::string title;
  int code = run_app(policy_page().page(), [&](AppHandle app, gtk::GtkAppWindow& window) {
    (void)app.window("main")->show();
    struct Watch {
      AppHandle app;
      std::string* title;
    };
    // The destroy notify deletes the Watch when the handler is torn down, so the heap object lives
    // as long as the connection.
    g_signal_connect_data(
        window.web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
          if (event != WEBKIT_LOAD_FINISHED) return;
          // The title reaches this process separately from the load's end:
          // ask the page itself.
          webkit_web_view_evaluate_javascript(
              view, "document.title", -1, nullptr, nullptr, nullptr,
              +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* watch = static_cast<Watch*>(data);
                // On an evaluation error the value is null, the title stays empty and the
                // comparison fails; exit still runs so the loop ends.
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                if (value != nullptr) {
                  char* text = jsc_value_to_string(value);
                  *watch->title = text ? text : "";
                  g_free(text);
                  g_object_unref(value);
                }
                watch->app.exit(0);
              },
              data);
        }),
        new Watch{app, &title}, [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags{});
  });
  EXPECT_EQ(code, 0);
  // The title starts as T, app.js appends -own, and the inline script would have added -inline, so
  // T-own means the page's own script ran and the inline one did not.
  EXPECT_EQ(title, "T-own");
}

// Evaluates `script` in the page once it has loaded and had `settle_ms` to act, then exits.
std::string page_value(const config::EmbeddedPage& page, std::string script, unsigned settle_ms) {
  // Filled by the evaluation callback through the Watch's pointer; it stays empty if the
  // evaluation fails.
  std::string value;
  int code = run_app(page, [&](AppHandle app, gtk::GtkAppWindow& window) {
    (void)app.window("main")->show();
    struct Watch {
      AppHandle app;
      std::string script;
      unsigned settle_ms;
      std::string* value;
      WebKitWebView* view;
    };
    g_signal_connect_data(
        window.web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          if (event != WEBKIT_LOAD_FINISHED) return;
          // Waiting settle_ms after the load lets the page's own timers act before the script
          // reads its state; the data pointer is the same Watch owned by the signal connection.
          g_timeout_add(
              static_cast<Watch*>(data)->settle_ms,
              [](gpointer data) {
                auto* watch = static_cast<Watch*>(data);
                webkit_web_view_evaluate_javascript(
                    watch->view, watch->script.c_str(), -1, nullptr, nullptr, nullptr,
                    +[](GObject* source, GAsyncResult* result, gpointer data) {
                      auto* watch = static_cast<Watch*>(data);
                      JSCValue* v =
                          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                      if (v != nullptr) {
                        char* text = jsc_value_to_string(v);
                        *watch->value = text ? text : "";
                        g_free(text);
                        g_object_unref(v);
                      }
                      watch->app.exit(0);
                    },
                    data);
                return G_SOURCE_REMOVE;
              },
              data);
        }),
        new Watch{app, std::move(script), settle_ms, &value, window.web_view()},
        [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags{});
  });
  EXPECT_EQ(code, 0);
  return value;
}

TEST(GtkWindow, ThePageStaysOnItsOwnOriginAndOpensNoWindows) {
  static TestPage page({
      {"index.html", "text/html", "<!doctype html><title>T</title><script src=\"leave.js\"></script>", {}},
      {"leave.js",
       "text/javascript",
       "window.__opened = String(window.open('quorvan://app/index.html#popup'));"
       "setTimeout(function () { location.href = 'quorvan://elsewhere/index.html'; }, 50);",
       {}},
  });
  // The page's timer fires after 50 ms, well inside the 1000 ms settle, so the navigation has been
  // tried when the value is read; the expected string means it was refused and window.open
  // returned null.
  EXPECT_EQ(page_value(page.page(), "location.href + ' ' + window.__opened", 1000), "quorvan://app/index.html null");
}

// Thumbnails that scroll far out of the gallery would otherwise stay in memory as a browser's
// cache of pages to go back to: 140 MiB over one scroll through 10,000 photos.
TEST(GtkBackend, KeepsOnlyTheCacheOfASingleDocument) {
  // Only prepare is called, with no build or run: the web context must already hold the cache
  // model after it.
  auto backend = std::make_shared<gtk::GtkBackend>();
  auto prepared = backend->prepare(window_config(policy_page().page()));
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(webkit_web_context_get_cache_model(backend->web_context()), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

TEST(GtkApp, AnExitFromAWorkerThreadEndsTheLoopWithItsCodeAndClosesTheWindows) {
  std::shared_ptr<Window> kept;
  int code = run_app(policy_page().page(), [&](AppHandle app, gtk::GtkAppWindow&) {
    kept = app.window("main");
    (void)kept->show();
    // The handle is a parameter of the coroutine lambda, not a capture, so its copy lives in the
    // coroutine frame after the temporary lambda is gone.
    runtime::spawn(app.executor(), [](AppHandle app) -> runtime::Task<void> {
      co_await runtime::sleep_for(std::chrono::milliseconds(50));
      app.exit(7);
      app.exit(8);  // only the first request counts
    }(app));
  });
  EXPECT_EQ(code, 7);
  ASSERT_NE(kept, nullptr);
  // EXPECT_FALSE applies to the whole result, not to a value_or, so the call on the closed window
  // must itself test false.
  EXPECT_FALSE(kept->is_visible());
  EXPECT_FALSE(kept->show()) << "a closed window refuses work";
}

TEST(GtkWindow, CloseRequestsReachTheHookWhichMayKeepTheWindow) {
  std::vector<WindowEventKind> kinds;
  bool alive_after_close = false;
  auto backend = std::make_shared<gtk::GtkBackend>();
  AppBuilder builder(backend);
  // For a close request the hook keeps the window and hides it instead.
  builder.on_window_event([&](AppHandle app, WindowEvent& event) {
    kinds.push_back(event.kind());
    if (event.kind() == WindowEventKind::CloseRequested) {
      event.prevent_close();
      (void)app.window(event.label())->hide();
    }
  });
  builder.setup([&, backend](AppHandle app) -> Status {
    auto window = backend->gtk_window("main");
    (void)window->show();
    // A click on the close button arrives as a delete event.
    GdkEvent* del = gdk_event_new(GDK_DELETE);
    // The event holds its own reference to the GDK window, which gdk_event_free releases along
    // with the event.
    del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window->gtk_window()))));
    // Dispatches the event synchronously, so the hook has already run when the next lines check
    // the window.
    gtk_main_do_event(del);
    gdk_event_free(del);
    // The window must still be registered under main yet hidden; value_or(true) makes an error
    // count as visible and so fail the check.
    alive_after_close = app.window("main") != nullptr && !window->is_visible().value_or(true);
    app.exit(0);
    return {};
  });
  auto app = builder.build(window_config(policy_page().page()));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->run(), 0);
  EXPECT_TRUE(alive_after_close);
  // Other events may reach the hook too, so only the presence of a close request is required.
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), WindowEventKind::CloseRequested), kinds.end());
}

}  // namespace
}  // namespace quorvan::framework

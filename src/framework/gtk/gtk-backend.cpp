#include "framework/gtk/gtk-backend.hpp"

#include "config/app-config.hpp"
#include "framework/app-scheme.hpp"
#include "framework/config-view.hpp"
#include "framework/hook-calls.hpp"
#include "framework/gtk/app-scheme-handler.hpp"
#include "framework/gtk/automation.hpp"
#include "framework/gtk/tray-backend.hpp"
#include "framework/gtk/ui-thread.hpp"
#include "framework/gtk/web-bridge.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

namespace quorvan::framework::gtk {

GtkBackend::GtkBackend() : tray_(std::make_unique<StatusNotifierTray>()) {}

GtkBackend::~GtkBackend() {
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_object_unref(context_);
}

Status GtkBackend::prepare(const config::AppConfig& config) {
  mark_ui_thread();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  const config::EmbeddedPage* page = embedded_page_of(config);
  if (page == nullptr) return fail("the configuration has no embedded page");
  context_ = webkit_web_context_new();
  // One document for the program's whole life: pictures that no element shows any more (the
  // gallery's thumbnails scrolled far away) are let go at once instead of filling a browser's
  // cache of pages the user might go back to.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // No local files are served until the page bridge starts their server in run().
  configured_policy_ = std::string(base_content_policy(config));
  served_policy_ = with_local_file_origin(configured_policy_, "");
  register_app_scheme(context_, *page, served_policy_);
  // Only a test run that asks for it lets a WebDriver session drive the window; a driver closing
  // the view ends the program, as it would end a browser.
  if (automation_requested()) {
    enable_automation(
        context_,
        [this]() -> WebKitWebView* {
          auto main = gtk_window("main");
          return main ? main->web_view() : nullptr;
        },
        "quorvan_desktop", config.version.c_str(), [this] { request_exit(0); });
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  return {};
}

int GtkBackend::run(AppHandle app) {
  if (loop_ == nullptr) return 1;
  // A termination request from the session or a terminal ends the program the ordinary way.
  auto on_signal = [](gpointer data) -> gboolean {
    static_cast<GtkBackend*>(data)->request_exit(0);
    return G_SOURCE_CONTINUE;
  };
  guint term = g_unix_signal_add(SIGTERM, on_signal, this);
  guint interrupt = g_unix_signal_add(SIGINT, on_signal, this);

  // The page bridge joins every web view, so it comes before the windows.
  auto bridge = WebBridge::install(*this, app);
  // The local-file server's port is known now, before any window asks for its first document.
  served_policy_ = with_local_file_origin(configured_policy_, bridge->local_file_origin());
  // The windows and the setup hook come once the loop is running, as its first work.
  ui_.post([this, app] { start(app); });
  g_main_loop_run(loop_);

  g_source_remove(term);
  g_source_remove(interrupt);
  // The windows' handlers hold the handle; closing them lets the application be freed.
  close_everything();
  bridge->uninstall(app);
  return setup_failed_ ? 1 : exit_code_.load();
}

void GtkBackend::start(const AppHandle& app) {
  if (exit_requested_) return;
  const WindowSpec spec = main_window_spec(app.config());
  auto main = GtkAppWindow::create(ui_, spec, window_icon(app.config()), context_, navigation_rules_, web_view_setups_,
                                   [this, app](WindowEvent& event) { deliver(app, event); });
  windows_.put(spec.label, main);

  if (Status done = run_setup_hook(app); !done) {
    // A failed setup is fatal: the application cannot be what it was set up to be.
    std::fprintf(stderr, "the application failed to set up: %s\n", done.error().c_str());
    setup_failed_ = true;
    request_exit(1);
  }
}

void GtkBackend::deliver(const AppHandle& app, WindowEvent& event) {
  if (event.kind() == WindowEventKind::Destroyed) {
    // Keep the object alive until the main loop is back in control: we are inside its signal.
    if (auto gone = windows_.take(event.label())) ui_.post([gone] {});
  }
  run_window_event_hook(app, event);
}

std::shared_ptr<Window> GtkBackend::window(std::string_view label) { return gtk_window(label); }

std::shared_ptr<GtkAppWindow> GtkBackend::gtk_window(std::string_view label) { return windows_.find(label); }

Result<std::filesystem::path> GtkBackend::local_data_home() {
  const char* dir = g_get_user_data_dir();
  if (dir == nullptr || *dir == '\0') return fail("no local application data folder");
  return std::filesystem::path(dir);
}

void GtkBackend::request_exit(int code) {
  if (exit_requested_.exchange(true)) return;  // the first request decides the code
  exit_code_ = code;
  ui_.post([self = shared_from_this()] {
    self->close_everything();
    if (self->loop_ != nullptr) g_main_loop_quit(self->loop_);
  });
}

void GtkBackend::close_everything() {
  tray_->remove_all();
  for (auto& [label, window] : windows_.take_all()) window->destroy();
}

std::shared_ptr<Backend> default_backend_impl() { return std::make_shared<GtkBackend>(); }

}  // namespace quorvan::framework::gtk

namespace quorvan::framework {
std::shared_ptr<Backend> default_backend() { return gtk::default_backend_impl(); }
}  // namespace quorvan::framework

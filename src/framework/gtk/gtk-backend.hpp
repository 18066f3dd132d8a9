#pragma once
// The Linux backend: GTK's main loop on the main thread, WebKitGTK windows, the app scheme.
#include "framework/app-handle.hpp"
#include "framework/backend.hpp"
#include "framework/window-table.hpp"
#include "framework/gtk/glib-input-watches.hpp"
#include "framework/gtk/glib-ui-dispatcher.hpp"
#include "framework/gtk/gtk-window.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quorvan::framework::gtk {

class GtkBackend final : public Backend, public std::enable_shared_from_this<GtkBackend> {
 public:
  GtkBackend();
  ~GtkBackend() override;

  runtime::UiDispatcher& ui() override { return ui_; }
  Tray& tray() override { return *tray_; }
  [[nodiscard]] Status prepare(const config::AppConfig& config) override;
  int run(AppHandle app) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  [[nodiscard]] Result<std::filesystem::path> local_data_home() override;
  void request_exit(int code) override;
  InputWatches* input_watches() override { return &watches_; }

  // Main thread: the GTK window behind a label (for the page bridge), or nullptr.
  std::shared_ptr<GtkAppWindow> gtk_window(std::string_view label);
  WebKitWebContext* web_context() const { return context_; }

  // For the page bridge and the local-file origin: register before the application runs
  // (a plug-in's initialize is the place); they apply to every window created afterwards.
  void add_web_view_setup(GtkAppWindow::WebViewSetup setup) { web_view_setups_.push_back(std::move(setup)); }
  NavigationRules& navigation_rules() { return navigation_rules_; }

 private:
  void start(const AppHandle& app);
  void close_everything();
  void deliver(const AppHandle& app, WindowEvent& event);

  GlibUiDispatcher ui_;
  GlibInputWatches watches_;
  std::unique_ptr<Tray> tray_;
  WebKitWebContext* context_ = nullptr;
  // The policy as configured, and as served with the local-file origin put in (main thread).
  std::string configured_policy_;
  std::string served_policy_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
  bool setup_failed_ = false;  // main thread
  NavigationRules navigation_rules_;
  std::vector<GtkAppWindow::WebViewSetup> web_view_setups_;
  WindowTable<GtkAppWindow> windows_;
};

}  // namespace quorvan::framework::gtk

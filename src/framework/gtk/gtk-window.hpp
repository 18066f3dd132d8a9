#pragma once
// A GTK top-level window holding one WebKitWebView. The GTK objects are touched only on the main
// thread; visibility and focus are mirrored into atomics there so any thread can query them.
#include "framework/config-view.hpp"
#include "framework/window-event.hpp"
#include "framework/window.hpp"
#include "framework/gtk/web-view.hpp"
#include "runtime/ui-dispatcher.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvan::framework::gtk {

class GtkAppWindow final : public Window, public std::enable_shared_from_this<GtkAppWindow> {
 public:
  using EventSink = std::function<void(WindowEvent&)>;
  // Runs on each new web view before its page starts loading (scripts, message handlers).
  using WebViewSetup = std::function<void(WebKitWebView*, const std::string& label)>;

  // Main thread. Created invisible unless spec.visible; the page starts loading at once.
  static std::shared_ptr<GtkAppWindow> create(runtime::UiDispatcher& ui, const WindowSpec& spec,
                                              const std::optional<RgbaImage>& icon, WebKitWebContext* context,
                                              const NavigationRules& rules,
                                              const std::vector<WebViewSetup>& web_view_setups, EventSink sink);
  ~GtkAppWindow() override;

  std::string label() const override { return label_; }
  [[nodiscard]] Status show() override;
  [[nodiscard]] Status unminimize() override;
  [[nodiscard]] Status set_focus() override;
  [[nodiscard]] Status hide() override;
  [[nodiscard]] Result<bool> is_visible() const override;
  [[nodiscard]] Result<bool> is_focused() const override;

  // Main thread only.
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return web_view_; }
  void destroy();

 private:
  GtkAppWindow(runtime::UiDispatcher& ui, std::string label, EventSink sink)
      : ui_(ui), label_(std::move(label)), sink_(std::move(sink)) {}
  [[nodiscard]] Status on_ui(std::function<void(GtkAppWindow&)> op);
  void deliver(WindowEventKind kind, int width = 0, int height = 0);
  void connect_signals();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_show(GtkWidget*, gpointer self);
  static void on_hide(GtkWidget*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  runtime::UiDispatcher& ui_;
  std::string label_;
  EventSink sink_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  int last_width_ = 0;
  int last_height_ = 0;
  std::atomic<bool> alive_{false};
  std::atomic<bool> visible_{false};
  std::atomic<bool> focused_{false};
};

}  // namespace quorvan::framework::gtk

/*
 * Builds a GTK top-level window around one WebKit web view and keeps thread-readable copies of its
 * state. create applies size limits, the type hint and the icon, runs each WebViewSetup, then
 * loads the page from the app origin. GTK signal handlers run on the main thread; they update the
 * atomic alive/visible/focused flags and forward events to the sink. Commands from any thread go
 * through on_ui, which runs them at once on the main thread or posts them with a weak pointer. The
 * destroy signal clears the widget pointers and sends Destroyed, after which commands and queries
 * fail with kClosed.
 */
#include "framework/gtk/gtk-window.hpp"

#include "framework/app-scheme.hpp"
#include "framework/gtk/glib-handles.hpp"
#include "framework/gtk/ui-thread.hpp"
#include "framework/gtk/web-view.hpp"

namespace quorvan::framework::gtk {
namespace {

// Error text returned by commands and queries once alive_ is false.
constexpr const char* kClosed = "the window is closed";

GObjectPtr<GdkPixbuf> pixbuf_of(const RgbaImage& image) {
  // A 32×32 icon has a stride of 128 bytes and needs 4096 bytes. Extra bytes beyond that are
  // ignored.
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  // A zero size or a short buffer yields null, so create keeps the default icon.
  if (image.width == 0 || image.height == 0 || image.rgba.size() < stride * image.height) return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on image staying alive.
  const BytesPtr bytes(g_bytes_new(image.rgba.data(), stride * image.height));
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         static_cast<int>(image.width), static_cast<int>(image.height),
                                                         static_cast<int>(stride)));
}

}  // namespace

std::shared_ptr<GtkAppWindow> GtkAppWindow::create(runtime::UiDispatcher& ui, const WindowSpec& spec,
                                                   const std::optional<RgbaImage>& icon, WebKitWebContext* context,
                                                   const NavigationRules& rules,
                                                   const std::vector<WebViewSetup>& web_view_setups, EventSink sink) {
  // The constructor is private, so the object is built with plain new inside a shared_ptr.
  // weak_from_this in on_ui depends on that ownership.
  std::shared_ptr<GtkAppWindow> self(new GtkAppWindow(ui, spec.label, std::move(sink)));
  self->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(self->window_);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
  if (spec.min_width || spec.min_height) {
    // GTK clamps every size, the user's and the program's, to the widget's size request.
    gtk_widget_set_size_request(self->window_, spec.min_width.value_or(-1), spec.min_height.value_or(-1));
    GdkGeometry hints{};
    // An unset minimum becomes 0 in the hints, while the size request above uses -1 to leave that
    // side free.
    hints.min_width = spec.min_width.value_or(0);
    hints.min_height = spec.min_height.value_or(0);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // A non-maximizable window gets the dialog type hint; no other maximize setting is made.
  if (!spec.maximizable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  if (icon) {
    // An icon that pixbuf_of rejects is skipped without error.
    if (const auto pixbuf = pixbuf_of(*icon)) gtk_window_set_icon(window, pixbuf.get());
  }

  self->web_view_ = make_app_web_view(context, rules);
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->web_view_));
  gtk_widget_show(GTK_WIDGET(self->web_view_));
  // alive_ is set before signals and setups run, so commands issued from a setup or an early
  // signal are not refused with kClosed.
  self->alive_ = true;
  self->connect_signals();

  // Setups run with the view already inside the window and before any load starts.
  for (const auto& setup : web_view_setups) setup(self->web_view_, self->label_);
  // For spec.url "index.html" the entry is kAppOrigin followed by "/index.html".
  std::string entry = std::string(kAppOrigin) + "/" + spec.url;
  webkit_web_view_load_uri(self->web_view_, entry.c_str());
  // Without spec.visible the window exists but stays hidden until show().
  if (spec.visible) gtk_widget_show(self->window_);
  return self;
}

GtkAppWindow::~GtkAppWindow() {
  // The backend destroys every window on the main thread before letting go of it.
  if (window_ != nullptr && on_ui_thread()) destroy();
}

void GtkAppWindow::connect_signals() {
  // Each handler gets the raw this, so the widget has to be destroyed before the object is freed.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "show", G_CALLBACK(on_show), this);
  g_signal_connect(window_, "hide", G_CALLBACK(on_hide), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

void GtkAppWindow::destroy() {
  // A second call, or a call after the user closed the window, finds window_ null and does
  // nothing.
  if (window_ == nullptr) return;
  // The pointer is copied because on_destroy, run inside gtk_widget_destroy, sets window_ to null.
  GtkWidget* widget = window_;
  gtk_widget_destroy(widget);  // runs on_destroy, which forgets the widget
}

Status GtkAppWindow::on_ui(std::function<void(GtkAppWindow&)> op) {
  // A closed window refuses at once. A posted op may still find the window gone and then does
  // nothing, although OK was already returned.
  if (!alive_) return fail(kClosed);
  if (on_ui_thread()) {
    op(*this);
    return {};
  }
  // The weak pointer keeps a queued op from holding the window alive. The op is skipped if the
  // object was freed or the widget destroyed meanwhile.
  ui_.post([weak = weak_from_this(), op = std::move(op)] {
    if (auto self = weak.lock(); self && self->window_ != nullptr) op(*self);
  });
  return {};
}

Status GtkAppWindow::show() {
  return on_ui([](GtkAppWindow& w) { gtk_widget_show(w.window_); });
}

Status GtkAppWindow::unminimize() {
  return on_ui([](GtkAppWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window_)); });
}

Status GtkAppWindow::set_focus() {
  return on_ui([](GtkAppWindow& w) { gtk_window_present(GTK_WINDOW(w.window_)); });
}

Status GtkAppWindow::hide() {
  return on_ui([](GtkAppWindow& w) { gtk_widget_hide(w.window_); });
}

Result<bool> GtkAppWindow::is_visible() const {
  if (!alive_) return fail(kClosed);
  // Reads the atomic directly, so the value can lag a show() that is still queued for the main
  // thread.
  return visible_.load();
}

Result<bool> GtkAppWindow::is_focused() const {
  if (!alive_) return fail(kClosed);
  return focused_.load();
}

void GtkAppWindow::deliver(WindowEventKind kind, int width, int height) {
  // Without a sink, events are dropped, but the handlers still update the state flags.
  if (!sink_) return;
  WindowEvent event(label_, kind, width, height);
  sink_(event);
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  if (!self->sink_) return FALSE;
  WindowEvent event(self->label_, WindowEventKind::CloseRequested);
  self->sink_(event);
  // TRUE stops GTK from destroying the window. FALSE lets the close go ahead, which ends in
  // on_destroy.
  return event.close_prevented() ? TRUE : FALSE;
}

gboolean GtkAppWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  self->focused_ = true;
  self->deliver(WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkAppWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  self->focused_ = false;
  self->deliver(WindowEventKind::Unfocused);
  return FALSE;
}

gboolean GtkAppWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  const auto& configure = event->configure;
  // configure-event also fires for moves, so only size changes are reported. Moving an 800×600
  // window sends no Resized.
  if (configure.width != self->last_width_ || configure.height != self->last_height_) {
    self->last_width_ = configure.width;
    self->last_height_ = configure.height;
    self->deliver(WindowEventKind::Resized, configure.width, configure.height);
  }
  return FALSE;
}

void GtkAppWindow::on_show(GtkWidget*, gpointer data) { static_cast<GtkAppWindow*>(data)->visible_ = true; }

void GtkAppWindow::on_hide(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  self->visible_ = false;
  // A hidden window also counts as unfocused.
  self->focused_ = false;
}

void GtkAppWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  // alive_ goes false first so new commands fail. The cleared pointers make queued ops skip, and
  // Destroyed is delivered last.
  self->alive_ = false;
  self->visible_ = false;
  self->focused_ = false;
  self->window_ = nullptr;
  self->web_view_ = nullptr;
  self->deliver(WindowEventKind::Destroyed);
}

}  // namespace quorvan::framework::gtk

#include "framework/gtk/glib-ui-dispatcher.hpp"

#include <glib.h>

namespace quorvan::framework::gtk {
namespace {

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (...) {
    // Nothing may unwind into GLib; posted work reports its failures as values.
  }
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void GlibUiDispatcher::post(std::function<void()> fn) {
  if (!fn) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace quorvan::framework::gtk

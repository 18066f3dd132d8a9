#pragma once
// Owning handles for the GLib objects the tray passes around, so that no early return leaks one.
#include <gio/gio.h>

#include <memory>

namespace quorvan::framework::gtk {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
// A sunk (non-floating) reference.
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

inline VariantPtr take_variant(GVariant* v) { return VariantPtr(v == nullptr ? nullptr : g_variant_ref_sink(v)); }

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

}  // namespace quorvan::framework::gtk

/*
 * Exports one org.kde.StatusNotifierItem object on a D-Bus connection. export_on parses the
 * introspection XML and builds a shared State holding the content, the event handler and a pixmap
 * made once. It then registers the object with a heap-held shared_ptr to that State as user data,
 * which the registration's free function deletes. Property reads are answered from State, mostly
 * with fixed values, and the three click methods become TrayIconEvents for the handler. Destroying
 * the SniItemObject unregisters the object.
 */
#include "framework/gtk/tray-sni-item.hpp"

#include "framework/gtk/tray-pixmap.hpp"

namespace quorvan::framework::gtk {

// Shared by the SniItemObject and the registration, so it lives as long as either still refers to
// it.
struct SniItemObject::State {
  StatusNotifierContent content;
  OnEvent on_event;
  NodeInfoPtr info;
  VariantPtr pixmap;  // a(iiay), built once
};

namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>
)xml";

// Each call makes a new floating value, which the caller hands on: as a property reply, or
// consumed by "@a(iiay)" in the ToolTip tuple.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer user_data) {
  // user_data is the shared_ptr<State>* given to the registration; the double dereference reaches
  // the State itself.
  const auto& state = **static_cast<std::shared_ptr<SniItemObject::State>*>(user_data);
  // Answer first: the handler may end the application.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Methods with no event, such as Scroll, are still answered. The x, y and delta arguments are
  // not read.
  const auto event = tray_event_of_call(method);
  if (!event || !state.on_event) return;
  try {
    state.on_event(*event);
  } catch (...) {
    // Nothing may unwind into GDBus.
  }
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer user_data) {
  const auto& state = **static_cast<std::shared_ptr<SniItemObject::State>*>(user_data);
  const auto& c = state.content;
  const std::string_view name(property);
  // Category, Status and WindowId never vary; the content does not carry them.
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(c.id.c_str());
  if (name == "Title") return g_variant_new_string(c.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // Every icon name is empty, so the image comes only through IconPixmap.
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  // A new reference is returned, so the pixmap stored in State stays there for later reads.
  if (name == "IconPixmap") return g_variant_ref(state.pixmap.get());
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "ToolTip") {
    // The tooltip text fills the third field of the tuple; the icon name, pixmaps and last text
    // stay empty.
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), c.tooltip.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(c.item_is_menu);
  if (name == "Menu") return g_variant_new_object_path(kTrayMenuPath);
  // Any name not listed above is answered with UnknownProperty.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// There is no set handler, in line with every property being read-only in the XML.
const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};

}  // namespace

// Activate maps to a left click, SecondaryActivate to a middle click and ContextMenu to a right
// click, each reported on release; any other method gives no event.
std::optional<TrayIconEvent> tray_event_of_call(std::string_view method) {
  if (method == "Activate") return TrayIconEvent{TrayEventKind::Click, MouseButton::Left, MouseButtonState::Up};
  if (method == "SecondaryActivate") {
    return TrayIconEvent{TrayEventKind::Click, MouseButton::Middle, MouseButtonState::Up};
  }
  if (method == "ContextMenu") return TrayIconEvent{TrayEventKind::Click, MouseButton::Right, MouseButtonState::Up};
  return std::nullopt;
}

Result<std::unique_ptr<SniItemObject>> SniItemObject::export_on(GDBusConnection* connection,
                                                                const StatusNotifierContent& content,
                                                                OnEvent on_event) {
  ErrorSlot error;
  NodeInfoPtr info(g_dbus_node_info_new_for_xml(kIntrospection, error.out()));
  if (!info) return fail("cannot describe the tray icon: " + std::string(error.message()));
  // The interface pointer belongs to info, which is moved into State, so it stays valid as long as
  // State does.
  GDBusInterfaceInfo* interface = g_dbus_node_info_lookup_interface(info.get(), kInterface);
  auto state = std::make_shared<State>(
      State{content, std::move(on_event), std::move(info), take_variant(icon_pixmap_variant(content.image))});
  // A heap copy of the shared_ptr that the registration owns; the lambda below frees it when GDBus
  // lets go.
  auto* held = new std::shared_ptr<State>(state);
  const guint id = g_dbus_connection_register_object(
      connection, kStatusNotifierItemPath, interface, &kVTable, held,
      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }, error.out());
  // A zero id means failure, and error may be unset then, hence the fallback message.
  if (id == 0) {
    // `held` is not freed here: GLib versions differ on whether a failed registration calls the
    // free function, and a small leak on this path is the safe side of that.
    return fail("cannot export the tray icon: " + std::string(error ? error.message() : "invalid object path"));
  }
  return std::unique_ptr<SniItemObject>(new SniItemObject(connection, id, std::move(state)));
}

// The object holds its own reference to the connection, so the destructor can still unregister on
// it.
SniItemObject::SniItemObject(GDBusConnection* connection, guint registration, std::shared_ptr<State> state)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), registration_(registration), state_(std::move(state)) {}

// Once unregistered, GDBus runs the free function, which drops its copy of State; state_ keeps
// State alive until this object ends.
SniItemObject::~SniItemObject() { g_dbus_connection_unregister_object(connection_.get(), registration_); }

}  // namespace quorvan::framework::gtk

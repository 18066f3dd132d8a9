/*
 * Serves a DbusMenuModel over D-Bus. export_on parses the introspection XML and bundles the model,
 * the click callback and the parsed node info into a shared State. It then registers an object
 * whose vtable sends each method call to on_method_call and each property read to on_get_property.
 * GDBus holds its own heap-allocated shared_ptr to the State, freed by the registration's destroy
 * function, while the server keeps another. Menu contents come from the model, and clicks reach
 * the owner through deliver_event only after the D-Bus reply has gone out.
 */
#include "framework/gtk/dbusmenu-server.hpp"

#include <cstdint>
#include <vector>

namespace quorvan::framework::gtk {

// Everything the GDBus callbacks read. info is kept here because the interface info passed at
// registration points into it.
struct DbusMenuServer::State {
  DbusMenuModel model;
  OnClicked on_clicked;
  NodeInfoPtr info;
};

namespace {

// Must match the interface name in kIntrospection, or the lookup in export_on finds nothing.
constexpr const char* kInterface = "com.canonical.dbusmenu";

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>
)xml";

// The "&s" format borrows each string from array, so each one is copied into a std::string before
// array can be released.
std::vector<std::string> strings_of(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

// Collects the int32 elements of an "ai" variant in order; an empty array gives an empty vector.
std::vector<std::int32_t> ints_of(GVariant* array) {
  std::vector<std::int32_t> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  gint32 v = 0;
  while (g_variant_iter_next(&iter, "i", &v)) out.push_back(v);
  return out;
}

// Every request failure the model reports goes back as InvalidArgs carrying the model's own text.
void return_error(GDBusMethodInvocation* invocation, const std::string& text) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", text.c_str());
}

// A click reaches the owner; whatever the owner does must not unwind into GDBus.
void deliver_event(const DbusMenuServer::State& state, std::int32_t id, std::string_view event_id) {
  const DbusMenuEntry* entry = state.model.entry(id);
  // Only "clicked" events on entries the model finds are forwarded, and the owner gets the entry's
  // string id, not the integer; any other event id, or a missing callback, is dropped without a
  // reply change.
  if (entry == nullptr || event_id != "clicked" || !state.on_clicked) return;
  try {
    state.on_clicked(entry->id);
  } catch (...) {
  }
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
  // user_data is the heap-held shared_ptr made in export_on, hence the double dereference; it
  // lives until the registration's destroy function runs.
  const auto& state = **static_cast<std::shared_ptr<DbusMenuServer::State>*>(user_data);
  const std::string_view name(method);
  if (name == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = 0;
    GVariant* names = nullptr;
    // "@as" hands back a new reference to the names array, which held_names releases on every
    // return path.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    const VariantPtr held_names(names);
    auto layout = state.model.layout(parent, depth, strings_of(names));
    if (!layout) return return_error(invocation, layout.error());
    // layout already holds the whole reply tuple, so it is returned without wrapping.
    g_dbus_method_invocation_return_value(invocation, layout->get());
  } else if (name == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    const VariantPtr held_ids(ids);
    const VariantPtr held_names(names);
    // No failure branch here: whatever group_properties builds is wrapped into the one-element
    // reply tuple.
    VariantPtr props = state.model.group_properties(ints_of(ids), strings_of(names));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", props.get()));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* prop = nullptr;
    // "&s" borrows prop from parameters, which stays alive for this call, so no copy is taken.
    g_variant_get(parameters, "(i&s)", &id, &prop);
    auto value = state.model.property(id, prop);
    if (!value) return return_error(invocation, value.error());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value->get()));
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    // Passing nullptr for the variant and the timestamp skips them.
    g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
    if (!state.model.has_item(id)) return return_error(invocation, "no menu item " + std::to_string(id));
    // Answer first: the handler may end the application.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    deliver_event(state, id, event_id);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    // Each event is checked on its own: unknown ids go into the idErrors reply, known ones are
    // queued to run after replying.
    g_variant_get(parameters, "(a(isvu))", &events);
    std::vector<std::pair<std::int32_t, std::string>> known;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event_id = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
      if (state.model.has_item(id)) {
        // event_id borrows from parameters, so it is copied into known as a std::string.
        known.emplace_back(id, event_id);
      } else {
        g_variant_builder_add(&errors, "i", id);
      }
    }
    // The "a(isvu)" format returned a new heap iterator, which must be freed by hand.
    g_variant_iter_free(events);
    // Passing &errors ends the builder. For events (4, "clicked") and (99, "clicked") with only 4
    // known, the reply is [99] and then 4's click is delivered.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& [item, kind] : known) deliver_event(state, item, kind);
  } else if (name == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!state.model.has_item(id)) return return_error(invocation, "no menu item " + std::to_string(id));
    // Known ids never ask the host to refresh; the answer is always false.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    const VariantPtr held_ids(ids);
    GVariantBuilder updates;
    GVariantBuilder errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // updates is never filled, so updatesNeeded is always empty; only unknown ids reach idErrors.
    for (const std::int32_t id : ints_of(ids)) {
      if (!state.model.has_item(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
  } else {
    // Any other method name is answered with UnknownMethod carrying that name.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// The values are fixed and the model is not consulted, so user_data goes unused.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer) {
  const std::string_view name(property);
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  // Setting the GError and returning nullptr makes GDBus reply with that error.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// No set_property handler: all four properties are declared read-only.
const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};

}  // namespace

Result<std::unique_ptr<DbusMenuServer>> DbusMenuServer::export_on(GDBusConnection* connection, const std::string& path,
                                                                  DbusMenuModel model, OnClicked on_clicked) {
  ErrorSlot error;
  // A parse failure fills error, whose message is carried into the returned failure.
  NodeInfoPtr info(g_dbus_node_info_new_for_xml(kIntrospection, error.out()));
  if (!info) return fail("cannot describe the tray menu: " + std::string(error.message()));
  // interface points into info, which moves into State next, so it stays valid for as long as the
  // registration holds State.
  GDBusInterfaceInfo* interface = g_dbus_node_info_lookup_interface(info.get(), kInterface);
  auto state = std::make_shared<State>(State{std::move(model), std::move(on_clicked), std::move(info)});
  // GDBus owns one reference to the state until it has finished with the registration.
  auto* held = new std::shared_ptr<State>(state);
  // On success, GDBus deletes held through the lambda once the object is unregistered.
  const guint id = g_dbus_connection_register_object(
      connection, path.c_str(), interface, &kVTable, held,
      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }, error.out());
  if (id == 0) {
    // `held` is not freed here: GLib versions differ on whether a failed registration calls the
    // free function, and a small leak on this path is the safe side of that.
    return fail("cannot export the tray menu: " + std::string(error ? error.message() : "invalid object path"));
  }
  // The server keeps the second reference to state.
  return std::unique_ptr<DbusMenuServer>(new DbusMenuServer(connection, id, std::move(state)));
}

DbusMenuServer::DbusMenuServer(GDBusConnection* connection, guint registration, std::shared_ptr<State> state)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), registration_(registration), state_(std::move(state)) {}

// Unregistering lets GDBus drop its shared_ptr through the destroy function; state_ is released
// with the other members afterwards.
DbusMenuServer::~DbusMenuServer() { g_dbus_connection_unregister_object(connection_.get(), registration_); }

}  // namespace quorvan::framework::gtk

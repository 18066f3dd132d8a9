/*
 * Shows one tray icon by connecting to a bus asynchronously, exporting the item and menu objects,
 * owning a bus name of its own and registering that name with the watcher. The constructor starts
 * the connect, on_connected hands the connection to attach, and attach exports both objects, then
 * owns the name and watches for the watcher. Each async callback holds its own heap-allocated weak
 * reference to Impl, freed by drop_weak, so a callback that runs after the icon is gone does
 * nothing.
 */
#include "framework/gtk/tray-status-notifier.hpp"

#include "framework/gtk/glib-handles.hpp"
#include "framework/gtk/dbusmenu-server.hpp"
#include "framework/gtk/tray-sni-item.hpp"

#include <unistd.h>

#include <atomic>

namespace quorvan::framework::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The pid keeps names apart between processes and the counter keeps them apart between icons of
// one process: the second icon of process 4242 gets the suffix "-4242-2".
std::string next_bus_name() {
  static std::atomic<unsigned> counter{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

struct StatusNotifierIcon::Impl {
  StatusNotifierContent content;
  StatusNotifierHandlers handlers;
  std::string bus_name = next_bus_name();
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<GDBusConnection> connection;
  std::unique_ptr<SniItemObject> item;
  std::unique_ptr<DbusMenuServer> menu;
  guint owner_id = 0;
  guint watch_id = 0;
  bool name_owned = false;
  bool watcher_present = false;

  // Cancelling first makes a pending connect or registration call finish as cancelled; unwatching
  // and unowning stop the callbacks that would reach this Impl.
  ~Impl() {
    g_cancellable_cancel(cancellable.get());
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (owner_id != 0) g_bus_unown_name(owner_id);
    menu.reset();
    item.reset();
  }

  // Async callbacks get a weak reference of their own: the icon may be gone when they run.
  using Weak = std::weak_ptr<Impl>;
  static gpointer weak(const std::shared_ptr<Impl>& self) { return new Weak(self); }
  static void drop_weak(gpointer data) { delete static_cast<Weak*>(data); }
  static std::shared_ptr<Impl> lock(gpointer data) { return static_cast<Weak*>(data)->lock(); }

  // message_bus picks the finish function that matches the start call the constructor made; the
  // weak reference is freed here whatever the outcome, since this callback runs once.
  static void on_connected(GObject*, GAsyncResult* result, gpointer data, bool message_bus) {
    ErrorSlot error;
    GObjectPtr<GDBusConnection> held(message_bus ? g_bus_get_finish(result, error.out())
                                                 : g_dbus_connection_new_for_address_finish(result, error.out()));
    GDBusConnection* connection = held.get();
    auto self = lock(data);
    drop_weak(data);
    // No bus: the icon cannot be shown, and the program goes on without it.
    if (connection == nullptr) return;
    // If the icon died while connecting, held releases the connection on return.
    if (self) self->attach(std::move(held));
  }

  void attach(GObjectPtr<GDBusConnection> bus) {
    connection = std::move(bus);
    // The exported objects reach back through a weak reference: GDBus may hold them a little
    // longer than this icon lives.
    auto exported_item =
        SniItemObject::export_on(connection.get(), content, [weak = self_weak](const TrayIconEvent& event) {
          auto me = weak.lock();
          if (me && me->handlers.on_event) me->handlers.on_event(event);
        });
    // If either export fails, attach stops before owning a name, so nothing is ever registered; an
    // item already exported is dropped on return when the menu export fails.
    if (!exported_item) return;
    auto exported_menu = DbusMenuServer::export_on(connection.get(), kTrayMenuPath, DbusMenuModel(content.menu),
                                                   [weak = self_weak](const std::string& id) {
                                                     auto me = weak.lock();
                                                     if (me && me->handlers.on_menu) me->handlers.on_menu(id);
                                                   });
    if (!exported_menu) return;
    item = std::move(*exported_item);
    menu = std::move(*exported_menu);

    // Each of the two GLib calls below gets its own weak copy, which GLib frees through drop_weak.
    auto self = self_weak.lock();
    // DO_NOT_QUEUE: a name already taken runs the lost callback instead of waiting in line.
    owner_id = g_bus_own_name_on_connection(
        connection.get(), bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          if (auto me = lock(data)) {
            me->name_owned = true;
            me->register_with_watcher();
          }
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          if (auto me = lock(data)) me->name_owned = false;
        },
        weak(self), drop_weak);
    watch_id = g_bus_watch_name_on_connection(
        connection.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          if (auto me = lock(data)) {
            me->watcher_present = true;
            me->register_with_watcher();
          }
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          if (auto me = lock(data)) me->watcher_present = false;
        },
        weak(self), drop_weak);
  }

  // Called when the name is ours and whenever a watcher (re)appears; a watcher that went away
  // and came back (the panel restarted) forgot the icon.
  void register_with_watcher() {
    // Registration needs both the name to exist and a watcher to receive it, and it runs from
    // whichever callback sets the second flag.
    if (!name_owned || !watcher_present) return;
    g_dbus_connection_call(
        connection.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer) {
          // A refusal leaves the icon unshown; there is nobody to tell.
          ErrorSlot error;
          const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        },
        nullptr);
  }

  // Set by the constructor right after make_shared; attach relies on it to hand out weak
  // references.
  std::weak_ptr<Impl> self_weak;
};

StatusNotifierIcon::StatusNotifierIcon(StatusNotifierContent content, StatusNotifierHandlers handlers,
                                       const std::string& bus_address)
    : impl_(std::make_shared<Impl>()) {
  impl_->content = std::move(content);
  impl_->handlers = std::move(handlers);
  // This must come before the bus calls start, because attach reads self_weak.
  impl_->self_weak = impl_;
  if (bus_address.empty()) {
    g_bus_get(
        G_BUS_TYPE_SESSION, impl_->cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) { Impl::on_connected(source, result, data, true); },
        Impl::weak(impl_));
  } else {
    g_dbus_connection_new_for_address(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, impl_->cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) { Impl::on_connected(source, result, data, false); },
        Impl::weak(impl_));
  }
}

StatusNotifierIcon::~StatusNotifierIcon() = default;

const std::string& StatusNotifierIcon::bus_name() const { return impl_->bus_name; }

}  // namespace quorvan::framework::gtk

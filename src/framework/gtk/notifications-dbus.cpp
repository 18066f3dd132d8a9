#include "framework/gtk/notifications-dbus.hpp"

#include "config/app-config.hpp"
#include "framework/app-handle.hpp"
#include "framework/gtk/glib-handles.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvan::framework::gtk {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
// Every call ends by this bound even when the server never answers.
constexpr int kCallTimeoutMs = 10000;

// What the server's answer to one Notify is handed to: the id it gave the notification.
using ShownCallback = std::function<void(std::uint32_t)>;

struct Note {
  std::string summary;
  std::string body;
  std::uint32_t replaces = 0;  // the server's id of the notification this one replaces; 0: none
  ShownCallback shown;         // called with the new id (0 when the call failed); may be empty
};

// D-Bus texts must be UTF-8 without NUL: anything else becomes U+FFFD.
std::string valid_text(const std::string& text) {
  const GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return std::string(valid.get());
}

// The three characters that change the meaning of notification markup. Quotes stay, since a
// server's markup subset need not know their entities.
std::string escape_markup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool reads_markup(GVariant* capabilities) {
  if (capabilities == nullptr) return true;  // unknown: assume the reading that could misshow text
  GVariantIter* iter = nullptr;
  g_variant_get(capabilities, "(as)", &iter);
  bool markup = false;
  const gchar* capability = nullptr;
  while (g_variant_iter_loop(iter, "&s", &capability)) {
    if (g_strcmp0(capability, "body-markup") == 0) markup = true;
  }
  g_variant_iter_free(iter);
  return markup;
}

// One notification on its way: asks the server how it reads a body, then sends it. Owns what it
// needs, so it outlives the notifier safely.
struct Delivery {
  GObjectPtr<GDBusConnection> connection;
  std::string app_name;
  Note note;

  static void start(GDBusConnection* connection, const std::string& app_name, Note note) {
    auto* delivery = new Delivery{GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(connection))), app_name,
                                  std::move(note)};
    g_dbus_connection_call(connection, kServerName, kServerPath, kServerInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                           &Delivery::on_capabilities, delivery);
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    // A server that does not answer is taken to read no markup.
    ErrorSlot error;
    VariantPtr capabilities(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    delivery->send(reads_markup(capabilities.get()));
  }

  void send(bool markup) {
    const std::string summary = valid_text(note.summary);
    std::string body = valid_text(note.body);
    if (markup) body = escape_markup(body);
    GVariant* no_actions = g_variant_new_strv(nullptr, 0);
    GVariant* no_hints = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    GVariant* args = g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), note.replaces, "", summary.c_str(),
                                   body.c_str(), no_actions, no_hints, -1);
    g_dbus_connection_call(
        connection.get(), kServerName, kServerPath, kServerInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<ShownCallback> shown(static_cast<ShownCallback*>(data));
          ErrorSlot error;
          VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          std::uint32_t id = 0;
          if (reply) g_variant_get(reply.get(), "(u)", &id);
          if (shown && *shown) (*shown)(id);
        },
        new ShownCallback(std::move(note.shown)));
  }
};

}  // namespace

struct DbusNotifier::Impl {
  std::string app_name;
  std::string bus_address;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<GDBusConnection> connection;
  bool connecting = false;
  std::vector<Note> waiting;  // until the connection is made or has failed

  // The notifications shown under a tag: the server's id of the last one, and, while its Notify
  // is on the way, the newest note that is to replace it.
  struct Tagged {
    std::uint32_t id = 0;
    bool sending = false;
    std::optional<Note> next;
  };
  std::map<std::string, Tagged> tagged;

  void send(Note note, const std::shared_ptr<Impl>& self);
  void send_tagged(const std::string& tag, Note note, const std::shared_ptr<Impl>& self);

  ~Impl() { g_cancellable_cancel(cancellable.get()); }

  // What an attempt to connect hands to its callback: the notifier may be gone by then.
  struct Attempt {
    std::weak_ptr<Impl> notifier;
    bool session_bus;
  };

  void connect(const std::shared_ptr<Impl>& self) {
    connecting = true;
    auto* attempt = new Attempt{self, bus_address.empty()};
    if (attempt->session_bus) {
      g_bus_get(G_BUS_TYPE_SESSION, cancellable.get(), &Impl::on_connected, attempt);
    } else {
      g_dbus_connection_new_for_address(
          bus_address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancellable.get(), &Impl::on_connected, attempt);
    }
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
    ErrorSlot error;
    GObjectPtr<GDBusConnection> made(attempt->session_bus
                                         ? g_bus_get_finish(result, error.out())
                                         : g_dbus_connection_new_for_address_finish(result, error.out()));
    auto self = attempt->notifier.lock();
    if (!self) return;
    self->connecting = false;
    std::vector<Note> notes = std::exchange(self->waiting, {});
    if (!made) {
      // No bus: these notifications are lost, the next one tries again.
      for (auto& note : notes) {
        if (note.shown) note.shown(0);
      }
      return;
    }
    self->connection = std::move(made);
    for (auto& note : notes) Delivery::start(self->connection.get(), self->app_name, std::move(note));
  }
};

void DbusNotifier::Impl::send(Note note, const std::shared_ptr<Impl>& self) {
  if (connection && !g_dbus_connection_is_closed(connection.get())) {
    Delivery::start(connection.get(), app_name, std::move(note));
    return;
  }
  connection.reset();
  waiting.push_back(std::move(note));
  if (!connecting) connect(self);
}

void DbusNotifier::Impl::send_tagged(const std::string& tag, Note note, const std::shared_ptr<Impl>& self) {
  Tagged& entry = tagged[tag];
  if (entry.sending) {
    // Only the newest wording matters; it follows once the server has named the one on screen.
    entry.next = std::move(note);
    return;
  }
  entry.sending = true;
  note.replaces = entry.id;
  note.shown = [weak = std::weak_ptr<Impl>(self), tag](std::uint32_t id) {
    auto impl = weak.lock();
    if (!impl) return;
    Tagged& done = impl->tagged[tag];
    done.sending = false;
    if (id != 0) done.id = id;
    if (done.next) {
      Note next = std::move(*done.next);
      done.next.reset();
      impl->send_tagged(tag, std::move(next), impl);
    }
  };
  send(std::move(note), self);
}

DbusNotifier::DbusNotifier(std::string app_name, std::string bus_address) : impl_(std::make_shared<Impl>()) {
  impl_->app_name = std::move(app_name);
  impl_->bus_address = std::move(bus_address);
}

DbusNotifier::~DbusNotifier() = default;

void DbusNotifier::notify(std::string summary, std::string body) {
  impl_->send(Note{std::move(summary), std::move(body), 0, {}}, impl_);
}

void DbusNotifier::notify_replacing(const std::string& tag, std::string summary, std::string body) {
  impl_->send_tagged(tag, Note{std::move(summary), std::move(body), 0, {}}, impl_);
}

DbusNotificationsPlugin::DbusNotificationsPlugin(std::string bus_address) : bus_address_(std::move(bus_address)) {}

DbusNotificationsPlugin::~DbusNotificationsPlugin() = default;

Result<PluginStart> DbusNotificationsPlugin::initialize(AppHandle app) {
  start(app.config().product_name);
  return PluginStart{};
}

void DbusNotificationsPlugin::start(std::string app_name) {
  std::lock_guard lock(mutex_);
  notifier_ = std::make_shared<DbusNotifier>(std::move(app_name), bus_address_);
}

Status DbusNotificationsPlugin::show(std::string title, std::string body) {
  std::weak_ptr<DbusNotifier> notifier;
  {
    std::lock_guard lock(mutex_);
    if (!notifier_) return fail("notifications are not available");
    notifier = notifier_;
  }
  ui_.post([notifier = std::move(notifier), title = std::move(title), body = std::move(body)]() mutable {
    if (auto n = notifier.lock()) n->notify(std::move(title), std::move(body));
  });
  return {};
}

Status DbusNotificationsPlugin::show_replacing(std::string tag, std::string title, std::string body) {
  std::weak_ptr<DbusNotifier> notifier;
  {
    std::lock_guard lock(mutex_);
    if (!notifier_) return fail("notifications are not available");
    notifier = notifier_;
  }
  ui_.post([notifier = std::move(notifier), tag = std::move(tag), title = std::move(title),
            body = std::move(body)]() mutable {
    if (auto n = notifier.lock()) n->notify_replacing(tag, std::move(title), std::move(body));
  });
  return {};
}

void DbusNotificationsPlugin::shutdown() {
  std::shared_ptr<DbusNotifier> gone;
  std::lock_guard lock(mutex_);
  gone = std::exchange(notifier_, nullptr);
}

}  // namespace quorvan::framework::gtk

namespace quorvan::framework {

std::unique_ptr<Plugin> make_notifications_plugin() { return std::make_unique<gtk::DbusNotificationsPlugin>(); }

}  // namespace quorvan::framework

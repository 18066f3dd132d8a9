// The tray icon on a private session bus, driven the way a desktop's tray host drives it, with
// python-dbusmock standing in for org.kde.StatusNotifierWatcher.
#include "framework/gtk/glib-handles.hpp"
#include "framework/gtk/tray-status-notifier.hpp"
#include "private-bus.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvan::framework::gtk {
namespace {

using quorvan::testing::PrivateBus;
using quorvan::testing::spin_until;

// The well-known name the icon registers with. The dbusmock watcher claims it, and tests that want
// no tray host simply never start the mock.
const std::string kWatcher = "org.kde.StatusNotifierWatcher";
// A dbusmock template loaded with --template, located through the source-directory macro so the
// path does not depend on the working directory.
const std::string kWatcherMock = std::string(QUORVAN_SOURCE_DIR) + "/tests/framework/gtk/sni-watcher-mock.py";

// Everything the icon reported through its handlers: ids of clicked menu items, and events from
// Activate or ContextMenu.
struct Seen {
  std::vector<std::string> menu_ids;
  std::vector<TrayIconEvent> events;
};

StatusNotifierContent quorvan_content() {
  StatusNotifierContent content;
  content.id = "app.quorvan.desktop";
  content.title = "Quorvan Desktop";
  content.tooltip = "Quorvan";
  // Two pixels: opaque red, half-transparent blue.
  content.image = RgbaImage{2, 1, {0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x80}};
  // The dbusmenu items follow this order: item 2 is "sync" and item 3 is "quit", while 7 and 9
  // match no entry.
  content.menu = {{"open", "Open Quorvan"}, {"sync", "Sync now"}, {"quit", "Quit"}};
  return content;
}

// Both handlers hold `seen` by reference, so the Seen must outlive the icon. In the fixture it is
// a member, while icons are locals that go away first.
StatusNotifierHandlers recording(Seen& seen) {
  return {[&seen](const std::string& id) { seen.menu_ids.push_back(id); },
          [&seen](const TrayIconEvent& e) { seen.events.push_back(e); }};
}

// Calls a method of the tray icon from the host's side while the icon's main context runs.
Result<VariantPtr> call(PrivateBus& bus, const std::string& dest, const char* path, const char* interface,
                        const char* method, GVariant* args) {
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } outcome;
  // The call is made asynchronously and the loop is spun until the callback runs, because the icon
  // answers on this same main context, and a blocking call would stall the loop that has to reply.
  // The 5000 ms call timeout is shorter than spin_until's 10-second default, so a silent icon
  // normally surfaces as a call error rather than "no answer".
  g_dbus_connection_call(
      bus.client(), dest.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) {
          out->error = error->message;
          g_error_free(error);
        }
        out->done = true;
      },
      &outcome);
  if (!spin_until([&] { return outcome.done; })) return fail("no answer");
  if (outcome.reply == nullptr) return fail(outcome.error);
  // VariantPtr takes over the reference returned by g_dbus_connection_call_finish.
  return VariantPtr(outcome.reply);
}

Result<VariantPtr> property(PrivateBus& bus, const StatusNotifierIcon& icon, const char* name) {
  auto reply = call(bus, icon.bus_name(), kStatusNotifierItemPath, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  // A failed Get is passed back unchanged, with its error text.
  if (!reply) return reply;
  GVariant* value = nullptr;
  // The (v) format yields a new reference to the inner value, which the returned VariantPtr then
  // owns.
  g_variant_get(reply->get(), "(v)", &value);
  return VariantPtr(value);
}

// The bus names the watcher was asked to register, oldest first.
std::vector<std::string> registrations(PrivateBus& bus) {
  // Each entry from the mock's GetMethodCalls is a (timestamp, args) pair, and the first argument
  // of each is the name the item registered. An absent watcher gives a null reply and so an empty
  // list, which is what the spin_until loops poll for.
  std::vector<std::string> names;
  GVariant* reply =
      g_dbus_connection_call_sync(bus.client(), kWatcher.c_str(), "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock",
                                  "GetMethodCalls", g_variant_new("(s)", "RegisterStatusNotifierItem"),
                                  G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return names;
  GVariantIter* calls = nullptr;
  g_variant_get(reply, "(a(tav))", &calls);
  guint64 when = 0;
  GVariantIter* args = nullptr;
  while (g_variant_iter_next(calls, "(tav)", &when, &args)) {
    GVariant* arg = nullptr;
    if (g_variant_iter_next(args, "v", &arg)) {
      names.emplace_back(g_variant_get_string(arg, nullptr));
      g_variant_unref(arg);
    }
    g_variant_iter_free(args);
  }
  g_variant_iter_free(calls);
  g_variant_unref(reply);
  return names;
}

std::vector<std::string> menu_labels(PrivateBus& bus, const StatusNotifierIcon& icon) {
  std::vector<std::string> labels;
  // GetLayout with parent 0, depth -1 and no property filter returns the whole tree as (revision,
  // (id, props, children)). Child 2 of that layout is an array of boxed variants, each one an (id,
  // props, children) triple whose props are read at index 1. An item without a label shows up as
  // "(none)", so a mismatch is visible in the failure output.
  auto reply = call(bus, icon.bus_name(), kTrayMenuPath, "com.canonical.dbusmenu", "GetLayout",
                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return labels;
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(reply->get(), "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    labels.emplace_back(g_variant_lookup(props, "label", "&s", &label) ? label : "(none)");
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return labels;
}

class TrayOnBus : public ::testing::Test {
 protected:
  // ready() is true only when the daemon printed an address and the client connected. Otherwise
  // every test in this fixture stops here.
  void SetUp() override { ASSERT_TRUE(bus.ready()) << "no private bus"; }
  bool start_watcher() { return bus.start_mock({"--template", kWatcherMock}, kWatcher); }

  PrivateBus bus;
  Seen seen;
};

TEST_F(TrayOnBus, RegistersWithTheWatcherAndShowsItsMenu) {
  ASSERT_TRUE(start_watcher());
  StatusNotifierIcon icon(quorvan_content(), recording(seen), bus.address());
  ASSERT_TRUE(spin_until([&] { return !registrations(bus).empty(); })) << "the item never registered";
  // Exactly one registration, carrying the icon's own unique name.
  EXPECT_EQ(registrations(bus), std::vector<std::string>{icon.bus_name()});
  // The name has the form prefix, process id, then a further suffix, so icons from different
  // processes cannot collide.
  EXPECT_TRUE(icon.bus_name().starts_with("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-"));

  EXPECT_EQ(menu_labels(bus, icon), (std::vector<std::string>{"Open Quorvan", "Sync now", "Quit"}));

  auto tooltip = property(bus, icon, "ToolTip");
  ASSERT_TRUE(tooltip) << tooltip.error();
  const gchar* title = nullptr;
  g_variant_get_child(tooltip->get(), 2, "&s", &title);
  EXPECT_STREQ(title, "Quorvan");

  auto is_menu = property(bus, icon, "ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu->get())) << "a left click must activate, not open the menu";
  auto menu = property(bus, icon, "Menu");
  ASSERT_TRUE(menu);
  EXPECT_STREQ(g_variant_get_string(menu->get(), nullptr), "/MenuBar");
  for (const auto& [name, expected] :
       std::vector<std::pair<const char*, const char*>>{{"Category", "ApplicationStatus"},
                                                        {"Id", "app.quorvan.desktop"},
                                                        {"Title", "Quorvan Desktop"},
                                                        {"Status", "Active"}}) {
    auto value = property(bus, icon, name);
    ASSERT_TRUE(value) << name;
    EXPECT_STREQ(g_variant_get_string(value->get(), nullptr), expected) << name;
  }

  // IconPixmap is an array of (width, height, bytes) entries. This icon publishes a single size.
  auto pixmap = property(bus, icon, "IconPixmap");
  ASSERT_TRUE(pixmap);
  ASSERT_EQ(g_variant_n_children(pixmap->get()), 1u);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmap->get(), 0, "(ii@ay)", &width, &height, &bytes);
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  // The fourth byte of each pixel moves to the front, so the RGBA input comes back in the ARGB
  // order this property uses.
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + size),
            (std::vector<std::uint8_t>{0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff}));
  g_variant_unref(bytes);
}

TEST_F(TrayOnBus, MenuClicksAndActivationReachTheHandlers) {
  StatusNotifierIcon icon(quorvan_content(), recording(seen), bus.address());
  ASSERT_TRUE(spin_until([&] { return bus.has_owner(icon.bus_name()); }));

  // Item 2 is "Sync now"; a hover or an unknown item is not a click.
  ASSERT_TRUE(call(bus, icon.bus_name(), kTrayMenuPath, "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", 2, "hovered", g_variant_new_int32(0), 0u)));
  ASSERT_TRUE(call(bus, icon.bus_name(), kTrayMenuPath, "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u)));
  // An event for an unknown item is answered with an error.
  EXPECT_FALSE(call(bus, icon.bus_name(), kTrayMenuPath, "com.canonical.dbusmenu", "Event",
                    g_variant_new("(isvu)", 9, "clicked", g_variant_new_int32(0), 0u)));
  // Item 3 is handled and records "quit". Item 7 matches nothing, so its id is returned in the
  // reply's list of ids that found no item.
  auto group = call(bus, icon.bus_name(), kTrayMenuPath, "com.canonical.dbusmenu", "EventGroup",
                    g_variant_new_parsed("([(3, 'clicked', <0>, uint32 0), (7, 'clicked', <0>, uint32 0)],)"));
  ASSERT_TRUE(group) << group.error();
  EXPECT_EQ(g_variant_print(group->get(), FALSE), std::string("([7],)"));
  EXPECT_EQ(seen.menu_ids, (std::vector<std::string>{"sync", "quit"}));

  // Activate must reach the handler as a left-button release of kind Click, and ContextMenu as a
  // right-button event, with no menu ids added.
  ASSERT_TRUE(call(bus, icon.bus_name(), kStatusNotifierItemPath, "org.kde.StatusNotifierItem", "Activate",
                   g_variant_new("(ii)", 10, 20)));
  ASSERT_TRUE(call(bus, icon.bus_name(), kStatusNotifierItemPath, "org.kde.StatusNotifierItem", "ContextMenu",
                   g_variant_new("(ii)", 10, 20)));
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.events[0].button, MouseButton::Left);
  EXPECT_EQ(seen.events[0].state, MouseButtonState::Up);
  EXPECT_EQ(seen.events[0].kind, TrayEventKind::Click);
  EXPECT_EQ(seen.events[1].button, MouseButton::Right);
}

TEST_F(TrayOnBus, RegistersWhenAWatcherAppearsLaterAndAgainAfterItRestarts) {
  StatusNotifierIcon icon(quorvan_content(), recording(seen), bus.address());
  // No tray host: the icon waits on the bus and nothing fails.
  ASSERT_TRUE(spin_until([&] { return bus.has_owner(icon.bus_name()); }));
  // The icon serves its menu even without a watcher, which shows that it is fully exported on the
  // bus.
  EXPECT_EQ(menu_labels(bus, icon).size(), 3u);

  ASSERT_TRUE(start_watcher());
  ASSERT_TRUE(spin_until([&] { return registrations(bus).size() == 1; }));

  // Stopping the mock releases the watcher name. Waiting for that before restarting makes sure the
  // new watcher appears as a new owner.
  bus.stop_mocks();
  ASSERT_TRUE(spin_until([&] { return !bus.has_owner(kWatcher); }));
  ASSERT_TRUE(start_watcher());
  // The new watcher knows nothing of the first one's registration.
  ASSERT_TRUE(spin_until([&] { return registrations(bus).size() == 1; })) << "not registered again";
  EXPECT_EQ(registrations(bus), std::vector<std::string>{icon.bus_name()});
}

TEST_F(TrayOnBus, RemovingTheIconReleasesItsNameAndObjects) {
  ASSERT_TRUE(start_watcher());
  auto icon = std::make_unique<StatusNotifierIcon>(quorvan_content(), recording(seen), bus.address());
  const std::string name = icon->bus_name();
  ASSERT_TRUE(spin_until([&] { return bus.has_owner(name); }));
  // Destroying the icon must release its bus name.
  icon.reset();
  EXPECT_TRUE(spin_until([&] { return !bus.has_owner(name); })) << "the name is still owned";
}

TEST_F(TrayOnBus, AnIconMadeAndRemovedBeforeTheBusAnswersLeavesNothing) {
  auto icon = std::make_unique<StatusNotifierIcon>(quorvan_content(), recording(seen), bus.address());
  const std::string name = icon->bus_name();
  // The icon is destroyed straight after it is made, most likely before its connection to the bus
  // has completed.
  icon.reset();
  // Let the cancelled connection attempt finish.
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(bus.has_owner(name));
}

TEST(TrayWithoutBus, AnUnreachableBusIsNotAnError) {
  Seen seen;
  // The path does not exist, so the connection cannot succeed. Constructing the icon must not
  // throw, and no handler may fire.
  StatusNotifierIcon icon(quorvan_content(), recording(seen), "unix:path=/nonexistent/quorvan-test-bus");
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(seen.menu_ids.empty());
}

}  // namespace
}  // namespace quorvan::framework::gtk

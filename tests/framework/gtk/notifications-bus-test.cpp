// The Linux notification plug-in on a private session bus, with python-dbusmock's
// notification_daemon template as the desktop's notification server.
#include "framework/gtk/glib-handles.hpp"
#include "framework/gtk/notifications-dbus.hpp"
#include "private-bus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::framework::gtk {
namespace {

using quorvan::testing::PrivateBus;
using quorvan::testing::spin_until;
using namespace std::chrono_literals;

const std::string kServer = "org.freedesktop.Notifications";
const char* const kServerPath = "/org/freedesktop/Notifications";

// Filled from one Notify call's eight arguments, in the order the desktop notification
// specification gives them.
struct NotifyCall {
  std::string app_name;
  guint32 replaces_id = 99;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::size_t actions = 99;
  std::size_t hints = 99;
  gint32 expire_timeout = 99;
};

// The Notify calls the mock has seen, oldest first.
std::vector<NotifyCall> notify_calls(PrivateBus& bus) {
  std::vector<NotifyCall> calls;
  // Asks the mock, over its own interface, for every Notify it received; the reply is an array of
  // tuples whose second member holds the call's arguments as variants.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.client(), kServer.c_str(), kServerPath, "org.freedesktop.DBus.Mock", "GetMethodCalls",
      g_variant_new("(s)", "Notify"), G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // A failed call reads as no calls, so waiting callers keep spinning.
  if (reply == nullptr) return calls;
  VariantPtr held(reply);
  VariantPtr list(g_variant_get_child_value(reply, 0));
  for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
    VariantPtr call(g_variant_get_child_value(list.get(), i));
    VariantPtr args(g_variant_get_child_value(call.get(), 1));
    // A call with other than eight arguments is skipped rather than read out of range.
    if (g_variant_n_children(args.get()) != 8) continue;
    auto arg = [&](gsize n) {
      VariantPtr boxed(g_variant_get_child_value(args.get(), n));
      // Each argument is boxed in a variant and unwrapped before its value is read.
      return VariantPtr(g_variant_get_variant(boxed.get()));
    };
    NotifyCall c;
    c.app_name = g_variant_get_string(arg(0).get(), nullptr);
    c.replaces_id = g_variant_get_uint32(arg(1).get());
    c.app_icon = g_variant_get_string(arg(2).get(), nullptr);
    c.summary = g_variant_get_string(arg(3).get(), nullptr);
    c.body = g_variant_get_string(arg(4).get(), nullptr);
    // For actions and hints only the counts are kept, which is what the tests compare.
    c.actions = g_variant_n_children(arg(5).get());
    c.hints = g_variant_n_children(arg(6).get());
    c.expire_timeout = g_variant_get_int32(arg(7).get());
    calls.push_back(std::move(c));
  }
  return calls;
}

// Spins the main context (this thread plays the UI thread) until the mock has seen `n` calls.
std::vector<NotifyCall> wait_for_calls(PrivateBus& bus, std::size_t n) {
  std::vector<NotifyCall> seen;
  // Returns the last list seen even when fewer than n arrived within ten seconds, so the caller's
  // size check reports the shortfall.
  spin_until(
      [&] {
        seen = notify_calls(bus);
        return seen.size() >= n;
      },
      10s);
  return seen;
}

bool start_server(PrivateBus& bus, std::vector<std::string> extra = {}) {
  // Extra arguments, such as -p with parameters, follow the template choice.
  std::vector<std::string> args = {"--template", "notification_daemon"};
  args.insert(args.end(), extra.begin(), extra.end());
  return bus.start_mock(args, kServer);
}

TEST(DbusNotifications, NotifyCarriesTheAppNameTitleAndBodyAndNothingElse) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(start_server(bus));
  DbusNotificationsPlugin plugin(bus.address());
  // show is refused until start has named the application.
  EXPECT_FALSE(plugin.show("early", "before the application named it")) << "not started yet";
  plugin.start("Quorvan Desktop");

  // Shown from a worker thread, as the agent reader does; nothing waits there.
  std::thread worker([&] { EXPECT_TRUE(plugin.show("Quorvan Chat", "Ana said Hello")); });
  worker.join();

  const auto calls = wait_for_calls(bus, 1);
  ASSERT_EQ(calls.size(), 1u);
  const NotifyCall& c = calls[0];
  EXPECT_EQ(c.app_name, "Quorvan Desktop");
  // 0 asks for a new notification and -1 for the server's default expiry, with no icon, actions or
  // hints.
  EXPECT_EQ(c.replaces_id, 0u);
  EXPECT_EQ(c.app_icon, "");
  EXPECT_EQ(c.summary, "Quorvan Chat");
  EXPECT_EQ(c.body, "Ana said Hello");
  EXPECT_EQ(c.actions, 0u);
  EXPECT_EQ(c.hints, 0u);
  EXPECT_EQ(c.expire_timeout, -1);
}

TEST(DbusNotifications, SeveralNotificationsInARowAllArrive) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(start_server(bus));
  DbusNotificationsPlugin plugin(bus.address());
  plugin.start("Quorvan Desktop");
  // The first ones wait for the connection; the later ones use it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(plugin.show("Quorvan Chat", "message " + std::to_string(i)));
  ASSERT_EQ(wait_for_calls(bus, 3).size(), 3u);
  ASSERT_TRUE(plugin.show("Quorvan", "New Chat"));
  const auto calls = wait_for_calls(bus, 4);
  ASSERT_EQ(calls.size(), 4u);
  // Each is its own call; GetCapabilities before each may interleave, so only the set is fixed.
  std::vector<std::string> bodies;
  for (const auto& c : calls) bodies.push_back(c.body);
  // Sorted byte by byte, New Chat comes first because uppercase N sorts before lowercase m.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"New Chat", "message 0", "message 1", "message 2"}));
}

TEST(DbusNotifications, ABodyIsEscapedOnlyForAServerThatReadsMarkup) {
  struct Case {
    const char* name;
    std::vector<std::string> server_args;
    std::string body;
  };
  const std::string sent = R"(Ana said <b>x</b> & "y" <a href="https://example.com">z</a>)";
  // With no parameters the mock's server gets escaped text, with <, > and & turned into entities
  // and quotes left alone; the second case declares only the body capability and gets the text
  // unchanged.
  const Case cases[] = {
      {"markup server",
       {},
       R"(Ana said &lt;b&gt;x&lt;/b&gt; &amp; "y" &lt;a href="https://example.com"&gt;z&lt;/a&gt;)"},
      {"plain server", {"-p", R"({"capabilities": "body"})"}, sent},
  };
  for (const auto& c : cases) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(start_server(bus, c.server_args)) << c.name;
    DbusNotificationsPlugin plugin(bus.address());
    plugin.start("Quorvan Desktop");
    ASSERT_TRUE(plugin.show("Quorvan <Chat> &", sent));
    const auto calls = wait_for_calls(bus, 1);
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].body, c.body) << c.name;
    EXPECT_EQ(calls[0].summary, "Quorvan <Chat> &") << c.name << ": the summary is never markup";
  }
}

TEST(DbusNotifications, TextsThatAreNotUtf8ArriveWithReplacementCharacters) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(start_server(bus));
  DbusNotificationsPlugin plugin(bus.address());
  plugin.start("Quorvan Desktop");
  // The explicit length 12 keeps the NUL inside the body, where the C-string constructor would
  // stop.
  ASSERT_TRUE(plugin.show(std::string("Quorvan\xff"), std::string("Ana said a\0b", 12)));
  const auto calls = wait_for_calls(bus, 1);
  ASSERT_EQ(calls.size(), 1u);
  // The invalid byte in the summary and the NUL in the body each become U+FFFD.
  EXPECT_EQ(calls[0].summary, "Quorvan\ufffd");
  EXPECT_EQ(calls[0].body,
            "Ana said a\ufffd"
            "b");
}

TEST(DbusNotifications, WithoutAServerTheNotificationIsLostAndTheNextOneArrives) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready());
  DbusNotificationsPlugin plugin(bus.address());
  plugin.start("Quorvan Desktop");
  // show still returns true: the failure happens later, on the bus.
  ASSERT_TRUE(plugin.show("Quorvan Chat", "nobody hears this"));
  // The bus answers that no one owns the name; the failure is dropped.
  spin_until([] { return false; }, 300ms);

  // The server starts only after the 300 ms spin, so the first notification has already failed by
  // then.
  ASSERT_TRUE(start_server(bus));
  ASSERT_TRUE(plugin.show("Quorvan Chat", "Ana said Hello"));
  const auto calls = wait_for_calls(bus, 1);
  // A single call means the lost notification was not sent again.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "Ana said Hello");
}

TEST(DbusNotifications, ShowingAfterShutdownIsRefusedAndNothingIsSent) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(start_server(bus));
  DbusNotificationsPlugin plugin(bus.address());
  plugin.start("Quorvan Desktop");
  ASSERT_TRUE(plugin.show("Quorvan Chat", "handed over, then shut down"));
  plugin.shutdown();  // before the main context ran: the handed-over one finds no notifier
  // Once shut down, show refuses; the spin gives anything still queued a chance to be sent, and
  // none is.
  EXPECT_FALSE(plugin.show("Quorvan Chat", "too late"));
  spin_until([] { return false; }, 300ms);
  EXPECT_TRUE(notify_calls(bus).empty());
}

}  // namespace
}  // namespace quorvan::framework::gtk

// The icon that the setup hook puts in the tray, on a private bus, driven the way a tray host
// drives it: the shell's handlers answer its clicks, and "Sync now" and "Quit" reach the stand-in
// agent.
#include "framework/gtk/tray-backend.hpp"
#include "private-bus.hpp"
#include "shell/pending-chat.hpp"
#include "shell/setup-app.hpp"
#include "shell-test-app.hpp"
#include "test-app.hpp"

#include <gtest/gtest.h>

namespace quorvan::shell {
namespace {

using quorvan::test::AgentScript;
using quorvan::test::read_lines;
using quorvan::testing::PrivateBus;
using quorvan::testing::spin_until;
using quorvan::testing::TempFolder;
using quorvan::testing::TestBackend;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kWatcher = "org.kde.StatusNotifierWatcher";
const std::string kWatcherMock = std::string(QUORVAN_SOURCE_DIR) + "/tests/framework/gtk/sni-watcher-mock.py";

// A host's call, answered while the test thread (the UI thread here) runs its main context.
bool host_call(PrivateBus& bus, const std::string& name, const char* path, const char* interface, const char* method,
               GVariant* args) {
  bool done = false;
  bool ok = false;
  struct Out {
    bool* done;
    bool* ok;
  } out{&done, &ok};
  g_dbus_connection_call(
      bus.client(), name.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        *o->ok = reply != nullptr;
        if (reply != nullptr) g_variant_unref(reply);
        *o->done = true;
      },
      &out);
  return spin_until([&] { return done; }) && ok;
}

bool click(PrivateBus& bus, const std::string& name, int item) {
  return host_call(bus, name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", item, "clicked", g_variant_new_int32(0), 0u));
}

TEST(SetupTrayOnBus, TheMenuAndTheLeftClickDoWhatTheySay) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready());
  ASSERT_TRUE(bus.start_mock({"--template", kWatcherMock}, kWatcher));
  TempFolder dir;
  AgentScript script(dir.path());
  const fs::path record = dir.path() / "record.jsonl";
  script.set_mode("QUORVAN_SIM_RECORD='" + record.string() + "'\n");
  agent::AgentLaunch launch;
  launch.executable = script.path();
  launch.data_root = [root = dir.path() / "root"] { return std::optional<fs::path>(root); };

  framework::gtk::StatusNotifierTray tray(bus.address());
  auto backend = std::make_shared<TestBackend>();
  backend->other_tray = &tray;
  framework::AppBuilder builder(backend);
  (void)builder.manage<PendingChat>();
  (void)builder.manage<agent::Shell>(std::move(launch));

  testing::run_app(builder, backend, [&](framework::AppHandle app) {
    ASSERT_TRUE(setup_app(app, true, BackgroundTasks{}));
    ASSERT_NE(tray.icon(), nullptr);
    const std::string name = tray.icon()->bus_name();
    ASSERT_TRUE(spin_until([&] { return bus.has_owner(name); }));
    EXPECT_TRUE(backend->main->calls().empty()) << "a hidden start shows nothing";

    // A right click (the host's ContextMenu) does not bring the window forward; a left click does.
    ASSERT_TRUE(host_call(bus, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
                          g_variant_new("(ii)", 0, 0)));
    EXPECT_TRUE(backend->main->calls().empty());
    ASSERT_TRUE(host_call(bus, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 0, 0)));
    EXPECT_EQ(backend->main->calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    backend->main->set_visible(false);

    ASSERT_TRUE(click(bus, name, 1));  // "Open Quorvan"
    EXPECT_TRUE(backend->main->visible());

    ASSERT_TRUE(click(bus, name, 2));  // "Sync now"
    EXPECT_TRUE(spin_until([&] { return !read_lines(record).empty(); }));
    EXPECT_EQ(read_lines(record), std::vector<std::string>{R"({"cmd":"sync","id":1,"manual":true})"});

    ASSERT_TRUE(click(bus, name, 3));  // "Quit"
    EXPECT_EQ(backend->wait_exit(10s), 0);
    EXPECT_EQ(read_lines(record).back(), R"({"cmd":"shell.quit"})");
    EXPECT_EQ(script.starts(), 1u);

    // What the framework does at exit: the icon leaves the bus.
    tray.remove_all();
    EXPECT_TRUE(spin_until([&] { return !bus.has_owner(name); }));
    // The slot lets go of its agent while the runtime still runs.
    std::promise<void> released;
    asio::post(app.executor(), [&] {
      app.state<agent::Shell>().agent.reset();
      released.set_value();
    });
    released.get_future().wait();
  });
}

}  // namespace
}  // namespace quorvan::shell

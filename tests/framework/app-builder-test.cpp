/*
 * Exercises the framework's app builder over a display-less backend: state registered by type,
 * plugin start-up and shutdown order, and the handle the backend receives in run. Tests steer
 * FakeBackend by setting prepare_result or on_run before build, then read its prepared and ran
 * flags afterwards. RecordingPlugin writes to one shared log, so the order across plugins is
 * compared as a single vector. CountingEmitter captures what emit delivers. Responder is checked
 * to answer only once when copies resolve and reject concurrently.
 */
#include "config/app-config.hpp"
#include "fake-backend.hpp"
#include "framework/app-builder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvan::framework {
namespace {

using testing::FakeBackend;

struct Counter {
  int value = 0;
};
struct Other {
  std::string text;
};

// Appends "init <name>" and "shutdown <name>" to a log owned by the test, which must outlive the
// plugin. initialize returns the PluginStart given at construction, which is empty by default.
class RecordingPlugin final : public Plugin {
 public:
  RecordingPlugin(std::string name, std::vector<std::string>& log, PluginStart start = {})
      : name_(std::move(name)), log_(log), start_(start) {}
  std::string_view name() const override { return name_; }
  Result<PluginStart> initialize(AppHandle) override {
    log_.push_back("init " + name_);
    return start_;
  }
  void shutdown() override { log_.push_back("shutdown " + name_); }

 private:
  std::string name_;
  // Held by reference so that several plugins write into one log in call order.
  std::vector<std::string>& log_;
  PluginStart start_;
};

// Keeps every emitted event name and payload in call order and always reports success.
class CountingEmitter final : public EventEmitter {
 public:
  Status emit(std::string_view event, const nlohmann::json& payload) override {
    events.emplace_back(std::string(event), payload);
    return {};
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

TEST(ManagedState, RefusesASecondValueOfTheSameTypeAndKeepsTheFirst) {
  auto backend = std::make_shared<FakeBackend>();
  AppBuilder builder(backend);
  ASSERT_TRUE(builder.manage<Counter>(Counter{7}));
  ASSERT_TRUE(builder.manage<Other>(Other{"x"}));
  // A second Counter is refused even though Other, a different type, was accepted, so uniqueness
  // is per type.
  auto second = builder.manage<Counter>(Counter{8});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("already managed"), std::string::npos);

  // The refusal also fails the build, so a start never runs with a half-registered shell.
  auto app = builder.build(config::AppConfig{});
  ASSERT_FALSE(app);
  // The build returns the same error text that the refused manage produced, and it stops before
  // the backend is prepared.
  EXPECT_EQ(app.error(), second.error());
  EXPECT_FALSE(backend->prepared);
}

TEST(ManagedState, IsFoundByTypeThroughTheHandle) {
  auto backend = std::make_shared<FakeBackend>();
  AppBuilder builder(backend);
  ASSERT_TRUE(builder.manage<Counter>(Counter{7}));
  bool checked = false;
  // FakeBackend::run calls on_run with the live handle, so these checks happen inside app->run().
  backend->on_run = [&](AppHandle app) {
    EXPECT_EQ(app.state<Counter>().value, 7);
    // state returns a mutable reference: the write of 9 is seen through try_state, which gives
    // null for a type never registered.
    app.state<Counter>().value = 9;
    EXPECT_EQ(app.try_state<Counter>()->value, 9);
    EXPECT_EQ(app.try_state<Other>(), nullptr);
    checked = true;
  };
  auto app = builder.build(config::AppConfig{});
  ASSERT_TRUE(app);
  EXPECT_EQ(app->run(), 0);
  EXPECT_TRUE(checked);
}

TEST(AppBuilder, InitialisesPluginsInOrderAndShutsThemDownInReverse) {
  std::vector<std::string> log;
  auto backend = std::make_shared<FakeBackend>();
  AppBuilder builder(backend);
  for (const char* name : {"single-instance", "dialog", "notification", "autostart", "updater"}) {
    builder.plugin(std::make_unique<RecordingPlugin>(name, log));
  }
  EXPECT_EQ(builder.plugin_names(),
            (std::vector<std::string>{"single-instance", "dialog", "notification", "autostart", "updater"}));
  auto app = builder.build(config::AppConfig{});
  ASSERT_TRUE(app);
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"init single-instance", "init dialog", "init notification", "init autostart",
                                           "init updater", "shutdown updater", "shutdown autostart",
                                           "shutdown notification", "shutdown dialog", "shutdown single-instance"}));
}

TEST(AppBuilder, APluginThatEndsTheProcessStopsTheBuildBeforeAnyWindow) {
  std::vector<std::string> log;
  auto backend = std::make_shared<FakeBackend>();
  AppBuilder builder(backend);
  // This start value makes the build stop after this plugin. "dialog" is never initialised, no
  // shutdown is logged, and run returns 0 without the backend being prepared or run.
  builder.plugin(std::make_unique<RecordingPlugin>("single-instance", log, PluginStart{true, 0}));
  builder.plugin(std::make_unique<RecordingPlugin>("dialog", log));
  auto app = builder.build(config::AppConfig{});
  ASSERT_TRUE(app);
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(log, std::vector<std::string>{"init single-instance"});
  EXPECT_FALSE(backend->prepared);
  EXPECT_FALSE(backend->ran);
}

TEST(AppBuilder, ReportsABackendThatCannotStart) {
  auto backend = std::make_shared<FakeBackend>();
  // prepare hands back prepare_result, so this text surfaces unchanged as the build's error.
  backend->prepare_result = fail("cannot open the display");
  AppBuilder builder(backend);
  auto app = builder.build(config::AppConfig{});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "cannot open the display");
}

TEST(AppHandle, ExitCodeComesFromTheFirstRequestFromAnyThread) {
  auto backend = std::make_shared<FakeBackend>();
  AppBuilder builder(backend);
  backend->on_run = [](AppHandle app) {
    // The thread's exit(3) finishes, thanks to join, before exit(0) is called. FakeBackend keeps
    // only the first requested code, so run returns 3.
    std::thread([app] { app.exit(3); }).join();
    app.exit(0);
  };
  auto app = builder.build(config::AppConfig{});
  ASSERT_TRUE(app);
  EXPECT_EQ(app->run(), 3);
}

TEST(AppHandle, EmitGoesToTheInstalledEmitterAndSucceedsWithNoListeners) {
  auto backend = std::make_shared<FakeBackend>();
  AppBuilder builder(backend);
  auto emitter = std::make_shared<CountingEmitter>();
  backend->on_run = [&](AppHandle app) {
    // Before any emitter is installed, emit still succeeds and the event goes nowhere. Only the
    // event emitted afterwards, from another thread, reaches the counting emitter.
    EXPECT_TRUE(app.emit("before", {{"a", 1}}));
    app.core().set_emitter(emitter);
    std::thread([app] { EXPECT_TRUE(app.emit("open-chat", {{"conversationId", "c1"}})); }).join();
  };
  auto app = builder.build(config::AppConfig{});
  ASSERT_TRUE(app);
  app->run();
  ASSERT_EQ(emitter->events.size(), 1u);
  EXPECT_EQ(emitter->events[0].first, "open-chat");
  EXPECT_EQ(emitter->events[0].second["conversationId"], "c1");
}

TEST(AppHandle, LocalDataFolderIsTheDataHomeJoinedWithTheIdentifier) {
  auto backend = std::make_shared<FakeBackend>();
  AppBuilder builder(backend);
  config::AppConfig config;
  config.identifier = "app.quorvan.desktop";
  std::optional<std::filesystem::path> dir;
  backend->on_run = [&](AppHandle app) {
    // The folder is the backend's /data-home joined with the configured identifier.
    if (auto d = app.app_local_data_dir()) dir = *d;
  };
  auto app = builder.build(std::move(config));
  ASSERT_TRUE(app);
  app->run();
  EXPECT_EQ(dir, std::filesystem::path("/data-home/app.quorvan.desktop"));
}

TEST(Responder, AnswersOnceWhicheverThreadComesFirst) {
  std::atomic<int> answers{0};
  // Both callbacks bump the same counter, so a final count of 1 shows that only one of resolve or
  // reject ever ran.
  Responder responder([&](nlohmann::json) { ++answers; }, [&](std::string) { ++answers; });
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Each thread answers through its own copy. Because the copies share one answered state,
      // exactly one of the eight calls reports success.
      Responder copy = responder;
      bool won = i % 2 == 0 ? copy.resolve(i) : copy.reject("no");
      if (won) ++accepted;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(answers.load(), 1);
  // The original responder reports answered even though only its copies were used.
  EXPECT_TRUE(responder.answered());
}

}  // namespace
}  // namespace quorvan::framework

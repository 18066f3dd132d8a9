/*
 * Builds a complete page-bridge setup in one constructor: a StubBackend with a "main" window, and
 * an AppCore holding a config, the caller's invoke handler and three test plugins. It also creates
 * a RecordingSink and a PageBridge, and installs the bridge as the core's emitter. The core owns
 * the plugins while the fixture keeps raw pointers to inspect them, so those pointers are valid
 * only while core holds them. Tests post messages through call, post or invoke and get back a
 * shared Answer that the Responder fills in.
 */
#pragma once
// A page bridge over a display-less backend: page calls go in as the script interface posts
// them, answers and events are recorded, and the UI thread is a queue the test runs.
#include "config/app-config.hpp"
#include "framework/app-handle.hpp"
#include "framework/autostart.hpp"
#include "framework/dialogs.hpp"
#include "framework/notifications.hpp"
#include "framework/page-bridge.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::testing {

// Every action succeeds and changes nothing. Only visible and focused, which tests set directly,
// affect the two queries.
class StubWindow final : public framework::Window {
 public:
  explicit StubWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Status show() override { return {}; }
  Status unminimize() override { return {}; }
  Status set_focus() override { return {}; }
  Status hide() override { return {}; }
  Result<bool> is_visible() const override { return visible; }
  Result<bool> is_focused() const override { return focused; }
  bool visible = true;
  bool focused = false;

 private:
  std::string label_;
};

// prepare and run do nothing here, because the fixture constructs AppCore directly instead of
// going through a builder.
class StubBackend final : public framework::Backend {
 public:
  runtime::UiDispatcher& ui() override { return ui_queue; }
  framework::Tray& tray() override { return tray_; }
  Status prepare(const config::AppConfig&) override { return {}; }
  int run(framework::AppHandle) override { return 0; }
  // Looks up by exact label; an unknown label gives null rather than an error.
  std::shared_ptr<framework::Window> window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  Result<std::filesystem::path> local_data_home() override { return std::filesystem::path("/data-home"); }
  void request_exit(int) override {}

  runtime::QueuedUiDispatcher ui_queue;
  std::map<std::string, std::shared_ptr<StubWindow>> windows;

 private:
  framework::NullTray tray_;
};

// Dialogs answered by the test: each call is kept with its callback until the test answers.
class ScriptedDialogs final : public framework::DialogsPlugin {
 public:
  // Neither call answers at once. The callback is stored at the same index as its options, and a
  // test answers later by calling open_answers[i] or message_answers[i].
  void open(framework::OpenDialogOptions options,
            std::function<void(Result<std::optional<std::string>>)> done) override {
    opened.push_back(std::move(options));
    open_answers.push_back(std::move(done));
  }
  void message(framework::MessageDialogOptions options, std::function<void(Result<bool>)> done) override {
    messages.push_back(std::move(options));
    message_answers.push_back(std::move(done));
  }
  std::vector<framework::OpenDialogOptions> opened;
  std::vector<std::function<void(Result<std::optional<std::string>>)>> open_answers;
  std::vector<framework::MessageDialogOptions> messages;
  std::vector<std::function<void(Result<bool>)>> message_answers;
};

class RecordingAutostart final : public framework::AutostartPlugin {
 public:
  RecordingAutostart() : AutostartPlugin({"--hidden"}) {}
  Status enable() override {
    enabled = true;
    return {};
  }
  // disable always fails and leaves enabled untouched, so tests can see how a plugin error reaches
  // the page.
  Status disable() override { return fail("the entry cannot be removed"); }
  Result<bool> is_enabled() override { return enabled; }
  bool enabled = false;
};

class RecordingNotifications final : public framework::NotificationsPlugin {
 public:
  Status show(std::string title, std::string body) override {
    shown.emplace_back(std::move(title), std::move(body));
    return {};
  }
  std::vector<std::pair<std::string, std::string>> shown;
};

struct Delivered {
  std::string window;
  std::string event;
  nlohmann::json payload;
};

class RecordingSink final : public framework::PageSink {
 public:
  // Records under the mutex, parsing each payload back into JSON. It then either completes the
  // batch immediately or keeps its done callback for release().
  void deliver_events(const std::string& window, std::vector<framework::PageEvent> events,
                      std::function<void()> done) override {
    {
      std::lock_guard lock(mutex);
      batches.push_back(events.size());
      for (auto& e : events) delivered.push_back({window, e.event, nlohmann::json::parse(e.payload_json)});
    }
    // The lock is already released here, so done never runs while the mutex is held.
    if (hold) {
      held.push_back(std::move(done));
    } else {
      done();
    }
  }
  // Lets the held batches count as taken by the page.
  void release() {
    // The list is swapped out before the loop, so a done callback that adds a new held batch
    // writes into a fresh list, not the one being iterated.
    auto dones = std::exchange(held, {});
    for (auto& d : dones) d();
  }
  std::mutex mutex;
  std::vector<Delivered> delivered;
  std::vector<std::size_t> batches;  // the size of each hand-over
  bool hold = false;                 // keep the batches' done callbacks until release()
  std::vector<std::function<void()>> held;
};

// What one page call was answered with.
struct Answer {
  std::optional<nlohmann::json> value;
  std::optional<std::string> error;
  // True once either callback has fired; a call still pending has neither a value nor an error.
  bool answered() const { return value || error; }
};

class BridgeFixture {
 public:
  explicit BridgeFixture(framework::InvokeHandler handler = {},
                         config::PermissionSet permissions = config::page_permissions()) {
    backend = std::make_shared<StubBackend>();
    // The window is visible and unfocused by StubWindow's defaults.
    backend->windows["main"] = std::make_shared<StubWindow>("main");
    config::AppConfig config;
    config.product_name = "Quorvan Desktop";
    config.version = "0.2.65";
    config.identifier = "app.quorvan.desktop";
    config.permissions = std::move(permissions);
    framework::AppHooks hooks;
    hooks.invoke = std::move(handler);
    std::vector<std::unique_ptr<framework::Plugin>> plugins;
    auto owned_dialogs = std::make_unique<ScriptedDialogs>();
    // Raw pointers are taken before ownership moves into the plugin list; they stay usable only
    // while core keeps the plugins.
    dialogs = owned_dialogs.get();
    plugins.push_back(std::move(owned_dialogs));
    auto owned_autostart = std::make_unique<RecordingAutostart>();
    autostart = owned_autostart.get();
    plugins.push_back(std::move(owned_autostart));
    auto owned_notifications = std::make_unique<RecordingNotifications>();
    notifications = owned_notifications.get();
    plugins.push_back(std::move(owned_notifications));
    core = std::make_shared<framework::AppCore>(std::make_shared<const config::AppConfig>(std::move(config)),
                                                framework::StateRegistry{}, std::move(hooks), std::move(plugins),
                                                backend, 1);
    sink = std::make_shared<RecordingSink>();
    bridge = std::make_shared<framework::PageBridge>(core, backend->ui_queue, sink);
    // With the bridge as emitter, events emitted through the core are batched by the bridge and
    // handed to the sink.
    core->set_emitter(bridge);
  }

  // Posts one call as the page would and returns where its answer lands.
  std::shared_ptr<Answer> call(const nlohmann::json& message, std::string window = "main", bool local = true) {
    return post(message.dump(), std::move(window), local);
  }
  // The Responder callbacks hold the Answer through a shared pointer, so an answer that arrives
  // after post returns still lands where the test can see it.
  std::shared_ptr<Answer> post(std::string text, std::string window = "main", bool local = true) {
    auto answer = std::make_shared<Answer>();
    framework::Responder responder([answer](nlohmann::json v) { answer->value = std::move(v); },
                                   [answer](std::string e) { answer->error = std::move(e); });
    // The message is passed as raw text together with the window label and the local flag, so
    // malformed JSON can be tested through post.
    bridge->handle({std::move(window), local, std::move(text), responder});
    return answer;
  }
  std::shared_ptr<Answer> invoke(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
                                 std::string window = "main", bool local = true) {
    // Wraps cmd and args into the {cmd, args} shape that the bridge reads.
    return call({{"cmd", cmd}, {"args", std::move(args)}}, std::move(window), local);
  }

  std::shared_ptr<StubBackend> backend;
  std::shared_ptr<framework::AppCore> core;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<framework::PageBridge> bridge;
  ScriptedDialogs* dialogs = nullptr;
  RecordingAutostart* autostart = nullptr;
  RecordingNotifications* notifications = nullptr;
};

}  // namespace quorvan::testing

#pragma once
// An application without a display for the chat-notification decision: a window whose answers
// the test sets, a notification plug-in and an event emitter that record what reaches them (and
// in which order), the shell's managed states, a settings folder of the test's own, and a real
// runtime.
#include "agent/shell.hpp"
#include "end-test-app.hpp"
#include "config/app-config.hpp"
#include "framework/app-core.hpp"
#include "framework/app-handle.hpp"
#include "framework/backend.hpp"
#include "framework/event-emitter.hpp"
#include "framework/notifications.hpp"
#include "shell/chat-toasts.hpp"
#include "shell/pending-chat.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::chat_test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
#if defined(_WIN32)
    std::random_device random;
    while (path_.empty()) {
      const auto candidate = fs::temp_directory_path() / ("quorvan-chat-" + std::to_string(random()));
      if (fs::create_directory(candidate)) path_ = candidate;
    }
#else
    std::string pattern = (fs::temp_directory_path() / "quorvan-chat-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Each query answers what the test set, and counts how often it was asked.
class ScriptedWindow final : public framework::Window {
 public:
  std::string label() const override { return "main"; }
  Status show() override { return {}; }
  Status unminimize() override { return {}; }
  Status set_focus() override { return {}; }
  Status hide() override { return {}; }
  Result<bool> is_visible() const override {
    std::lock_guard lock(mutex_);
    ++visible_queries;
    return visible;
  }
  Result<bool> is_focused() const override {
    std::lock_guard lock(mutex_);
    ++focused_queries;
    return focused;
  }

  Result<bool> visible = false;
  Result<bool> focused = false;
  mutable int visible_queries = 0;
  mutable int focused_queries = 0;

 private:
  mutable std::mutex mutex_;
};

class ScriptedBackend final : public framework::Backend {
 public:
  runtime::UiDispatcher& ui() override { return ui_; }
  framework::Tray& tray() override { return tray_; }
  Status prepare(const config::AppConfig&) override { return {}; }
  int run(framework::AppHandle) override { return 0; }
  std::shared_ptr<framework::Window> window(std::string_view label) override {
    return label == "main" && has_window ? main : nullptr;
  }
  Result<fs::path> local_data_home() override {
    if (!data_home) return fail("no local application data folder");
    return *data_home;
  }
  void request_exit(int) override {}

  std::shared_ptr<ScriptedWindow> main = std::make_shared<ScriptedWindow>();
  bool has_window = true;
  std::optional<fs::path> data_home;

 private:
  runtime::QueuedUiDispatcher ui_;
  framework::NullTray tray_;
};

// One line of what happened, in order: "show <title>|<body>" or "emit <name>".
struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  // What PendingChat held when the notification was shown.
  std::optional<shell::PendingChat::Entry> pending_at_show;

  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

class RecordingNotifications final : public framework::NotificationsPlugin {
 public:
  RecordingNotifications(Journal& journal, shell::PendingChat& pending) : journal_(journal), pending_(pending) {}
  Status show(std::string title, std::string body) override {
    // Peeks at the pending chat without disturbing it.
    auto entry = pending_.take();
    if (entry) pending_.put(entry->conversation_id, entry->shown_at);
    journal_.pending_at_show = entry;
    journal_.add("show " + title + "|" + body);
    return refuse ? Status(fail("no notification server")) : Status{};
  }
  // One line, "replace <tag>|<title>|<body>", so lines from two threads never split a show.
  Status show_replacing(std::string tag, std::string title, std::string body) override {
    journal_.add("replace " + tag + "|" + title + "|" + body);
    return refuse ? Status(fail("no notification server")) : Status{};
  }
  bool refuse = false;

 private:
  Journal& journal_;
  shell::PendingChat& pending_;
};

class RecordingEmitter final : public framework::EventEmitter {
 public:
  explicit RecordingEmitter(Journal& journal) : journal_(journal) {}
  Status emit(std::string_view event, const nlohmann::json& payload) override {
    {
      std::lock_guard lock(mutex_);
      payloads.push_back(payload);
    }
    journal_.add("emit " + std::string(event));
    return refuse ? Status(fail("no page")) : Status{};
  }
  std::vector<nlohmann::json> taken() {
    std::lock_guard lock(mutex_);
    return payloads;
  }
  bool refuse = false;

 private:
  Journal& journal_;
  std::mutex mutex_;
  std::vector<nlohmann::json> payloads;
};

struct ChatAppOptions {
  bool with_notifications = true;
  bool with_pending_chat = true;
  bool with_chat_toasts = false;             // the program's coalescing of notifications
  std::optional<agent::AgentLaunch> launch;  // unset: no `Shell` state, so no trace can be sent
};

class ChatApp {
 public:
  explicit ChatApp(ChatAppOptions options = {}) {
    backend_->data_home = home_.path();
    auto config = std::make_shared<config::AppConfig>();
    config->identifier = "app.quorvan.desktop";
    framework::StateRegistry states;
    if (options.with_pending_chat) (void)states.emplace<shell::PendingChat>();
    if (options.with_chat_toasts) (void)states.emplace<shell::ChatToasts>();
    if (options.launch) (void)states.emplace<agent::Shell>(std::move(*options.launch));
    std::vector<std::unique_ptr<framework::Plugin>> plugins;
    if (options.with_notifications) {
      // Without PendingChat the plug-in peeks at a slot of its own that stays empty.
      shell::PendingChat* pending = states.find<shell::PendingChat>();
      auto recorder = std::make_unique<RecordingNotifications>(journal, pending ? *pending : spare_pending_);
      notifications = recorder.get();
      plugins.push_back(std::move(recorder));
    }
    core_ = std::make_shared<framework::AppCore>(std::move(config), std::move(states), framework::AppHooks{},
                                                 std::move(plugins), backend_, 2);
    core_->set_emitter(emitter_);
    core_->start_runtime();
  }
  ~ChatApp() { test::end_test_app(core_); }

  framework::AppHandle handle() const { return framework::AppHandle(core_); }
  // True once nothing but this fixture holds the application: every task that was given a
  // handle (a render trace, an agent's reader and watcher) has ended.
  bool wait_for_release(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (core_.use_count() > 1) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Runs a task on the runtime and waits for it, with a limit so a fault fails the test.
  template <class T>
  T run(runtime::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(core_->executor(), std::move(task), [promise](std::exception_ptr error, auto... value) {
      if (error) {
        promise->set_exception(error);
      } else {
        promise->set_value(std::move(value)...);
      }
    });
    if (future.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "the task did not finish in time\n");
      std::abort();
    }
    return future.get();
  }

  ScriptedBackend& backend() const { return *backend_; }
  ScriptedWindow& window() const { return *backend_->main; }
  RecordingEmitter& emitter() const { return *emitter_; }
  shell::PendingChat* pending() const { return core_->states().find<shell::PendingChat>(); }
  fs::path settings_file() const { return home_.path() / "app.quorvan.desktop" / "chat-notify.json"; }

  void write_settings(const std::string& content) const {
    fs::create_directories(settings_file().parent_path());
    std::ofstream(settings_file(), std::ios::binary | std::ios::trunc) << content;
  }
  // The window as the user may find it: in front and focused, visible behind another, hidden.
  void set_window(Result<bool> visible, Result<bool> focused) const {
    window().visible = std::move(visible);
    window().focused = std::move(focused);
  }

  Journal journal;
  RecordingNotifications* notifications = nullptr;

 private:
  TempDir home_;
  shell::PendingChat spare_pending_;
  std::shared_ptr<ScriptedBackend> backend_ = std::make_shared<ScriptedBackend>();
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>(journal);
  std::shared_ptr<framework::AppCore> core_;
};

}  // namespace quorvan::chat_test

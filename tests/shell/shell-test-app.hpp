#pragma once
// An application for the shell's hooks without a display: a backend whose window and tray are
// records, whose local data folder is the test's, and whose UI thread is the test's own thread.
#include "config/app-config.hpp"
#include "framework/app-builder.hpp"
#include "framework/backend.hpp"

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::testing {

class RecordedWindow final : public framework::Window {
 public:
  std::string label() const override { return "main"; }
  Status show() override { return record("show", true); }
  Status unminimize() override { return record("unminimize", std::nullopt); }
  Status set_focus() override { return record("set_focus", std::nullopt); }
  Status hide() override { return record("hide", false); }
  Result<bool> is_visible() const override {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  Result<bool> is_focused() const override { return false; }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool visible() const { return *is_visible(); }
  void set_visible(bool v) {
    std::lock_guard lock(mutex_);
    visible_ = v;
  }
  bool failing = false;

 private:
  Status record(const char* name, std::optional<bool> visible) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(name);
    if (failing) return fail(std::string(name) + " failed");
    if (visible) visible_ = *visible;
    return {};
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool visible_ = false;
};

class RecordedTray final : public framework::Tray {
 public:
  Status add_icon(const framework::AppHandle&, framework::TrayIconSpec spec) override {
    if (refuse) return fail(*refuse);
    icons.push_back(std::move(spec));
    return {};
  }
  void remove_all() override { icons.clear(); }
  std::vector<framework::TrayIconSpec> icons;
  std::optional<std::string> refuse;
};

class TestBackend final : public framework::Backend {
 public:
  runtime::UiDispatcher& ui() override { return ui_queue; }
  framework::Tray& tray() override { return other_tray != nullptr ? *other_tray : tray_; }
  Status prepare(const config::AppConfig&) override { return {}; }
  int run(framework::AppHandle app) override {
    if (body) body(app);
    ui_queue.run_pending();
    std::lock_guard lock(mutex_);
    return exit_code_.value_or(-1);
  }
  std::shared_ptr<framework::Window> window(std::string_view label) override {
    if (label == "main" && has_window) return main;
    return nullptr;
  }
  Result<std::filesystem::path> local_data_home() override {
    if (!data_home) return fail("no local application data folder");
    return *data_home;
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
    exited_.notify_all();
  }

  // The exit code once some thread asked for an exit, waiting at most `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    exited_.wait_for(lock, limit, [&] { return exit_code_.has_value(); });
    return exit_code_;
  }
  std::optional<int> exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

  runtime::QueuedUiDispatcher ui_queue;
  std::shared_ptr<RecordedWindow> main = std::make_shared<RecordedWindow>();
  bool has_window = true;
  std::optional<std::filesystem::path> data_home;
  std::function<void(framework::AppHandle)> body;
  // A real tray in place of the recording one.
  framework::Tray* other_tray = nullptr;

  RecordedTray& recorded_tray() { return tray_; }

 private:
  RecordedTray tray_;
  std::mutex mutex_;
  std::condition_variable exited_;
  std::optional<int> exit_code_;
};

// Builds the application from `builder` on `backend` and runs `body` inside it, with the runtime
// running; returns what the run returned.
inline int run_app(framework::AppBuilder& builder, const std::shared_ptr<TestBackend>& backend,
                   std::function<void(framework::AppHandle)> body, config::AppConfig config = {}) {
  backend->body = std::move(body);
  config.identifier = "app.quorvan.desktop";
  auto app = builder.build(std::move(config));
  if (!app) return -100;
  return app->run();
}

// A fresh folder below the system's temporary folder, removed at the end of the test.
class TempFolder {
 public:
  TempFolder() {
#if defined(_WIN32)
    std::random_device random;
    while (path_.empty()) {
      const auto candidate = std::filesystem::temp_directory_path() / ("quorvan-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvan-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
#endif
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvan::testing

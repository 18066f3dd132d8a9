/*
 * FakeBackend implements the backend through public fields that tests set before building and read
 * afterwards. prepare records that it was called and returns prepare_result. run calls on_run with
 * the handle, drains the UI queue, then returns the first requested exit code, or 0 if none.
 * FakeWindow logs each window call by name and fails every call while failing is set.
 */
#pragma once
// A backend without a display: windows are records, the UI thread is a queue the test runs.
#include "framework/app-handle.hpp"
#include "framework/backend.hpp"

#include <map>
#include <string>
#include <vector>

namespace quorvan::testing {

class FakeWindow final : public framework::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Status show() override { return record("show", visible = true); }
  Status unminimize() override { return record("unminimize", visible); }
  Status set_focus() override { return record("set_focus", visible); }
  Status hide() override { return record("hide", visible = false); }
  Result<bool> is_visible() const override { return visible; }
  Result<bool> is_focused() const override { return false; }

  std::vector<std::string> calls;
  bool visible = false;
  bool failing = false;

 private:
  // Every call is logged even while failing is set. show and hide change visible inside their
  // argument before record runs, so the change sticks even when the call fails.
  Status record(const char* name, bool) {
    calls.emplace_back(name);
    if (failing) return fail(std::string(name) + " failed");
    return {};
  }
  std::string label_;
};

class FakeBackend final : public framework::Backend {
 public:
  runtime::UiDispatcher& ui() override { return ui_queue; }
  framework::Tray& tray() override { return tray_; }
  Status prepare(const config::AppConfig&) override {
    prepared = true;
    return prepare_result;
  }
  int run(framework::AppHandle app) override {
    ran = true;
    if (on_run) on_run(app);
    // Work posted to the UI queue during on_run runs here, before the exit code is read.
    ui_queue.run_pending();
    return exit_code.value_or(0);
  }
  std::shared_ptr<framework::Window> window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  Result<std::filesystem::path> local_data_home() override { return std::filesystem::path("/data-home"); }
  void request_exit(int code) override {
    // Later requests are ignored, so the first code wins whichever thread asked.
    if (!exit_code) exit_code = code;
  }

  runtime::QueuedUiDispatcher ui_queue;
  Status prepare_result;
  bool prepared = false;
  bool ran = false;
  std::optional<int> exit_code;
  std::function<void(framework::AppHandle)> on_run;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;

 private:
  framework::NullTray tray_;
};

}  // namespace quorvan::testing

#pragma once
// The Windows backend: a Win32 message loop on the main thread (a single-threaded COM apartment,
// for the native dialogs), a plain window per configured window, the tray icon in the notification
// area, and the exit.
#include "framework/app-handle.hpp"
#include "framework/backend.hpp"
#include "framework/window-table.hpp"
#include "framework/win32/app-window.hpp"
#include "framework/win32/message-dispatcher.hpp"
#include "framework/win32/shell-tray.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace quorvan::framework::win32 {

class Win32Backend final : public Backend, public std::enable_shared_from_this<Win32Backend> {
 public:
  Win32Backend() = default;
  ~Win32Backend() override;

  runtime::UiDispatcher& ui() override { return ui_; }
  Tray& tray() override { return tray_; }
  // On the main thread, which becomes the loop's thread.
  [[nodiscard]] Status prepare(const config::AppConfig& config) override;
  int run(AppHandle app) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  [[nodiscard]] Result<std::filesystem::path> local_data_home() override;
  void request_exit(int code) override;

  // Loop's thread: the tray for the notifications plug-in.
  ShellTray& shell_tray() { return tray_; }
  // Loop's thread: the window behind a label, or nullptr.
  std::shared_ptr<AppWindow> app_window(std::string_view label);

 private:
  void start(AppHandle app);
  void close_everything();
  void deliver(AppHandle app, WindowEvent& event);

  MessageDispatcher ui_;
  ShellTray tray_;
  bool prepared_ = false;
  bool com_ready_ = false;
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
  bool setup_failed_ = false;  // loop's thread
  WindowTable<AppWindow> windows_;
};

}  // namespace quorvan::framework::win32

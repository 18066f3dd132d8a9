// Chat notifications on Windows: the tray icon's own notification (NIF_INFO), which Windows 10
// and 11 show as a toast. The shell decides what to show and words it; this only shows it.
#include "framework/app-handle.hpp"
#include "framework/notifications.hpp"
#include "framework/win32/shell-tray.hpp"

#include <mutex>
#include <optional>

namespace quorvan::framework {
namespace {

class TrayNotificationsPlugin final : public NotificationsPlugin {
 public:
  Result<PluginStart> initialize(AppHandle app) override {
    std::lock_guard lock(mutex_);
    app_.emplace(std::move(app));
    return PluginStart{};
  }

  void shutdown() override {
    std::lock_guard lock(mutex_);
    app_.reset();
  }

  // Any thread. Success means the notification was handed to the loop's thread; the icon may
  // still be missing there, and then nothing is shown.
  Status show(std::string title, std::string body) override {
    std::lock_guard lock(mutex_);
    if (!app_) return fail("notifications are not available");
    AppHandle app = *app_;
    app.ui().post([app, title = std::move(title), body = std::move(body)] {
      if (auto* tray = dynamic_cast<win32::ShellTray*>(&app.tray())) (void)tray->notify(title, body);
    });
    return {};
  }

 private:
  std::mutex mutex_;
  std::optional<AppHandle> app_;  // guarded by mutex_
};

}  // namespace

std::unique_ptr<Plugin> make_notifications_plugin() { return std::make_unique<TrayNotificationsPlugin>(); }

}  // namespace quorvan::framework

#pragma once
// Desktop notifications on Linux: org.freedesktop.Notifications.Notify over GDBus, with the
// summary and body only (no icon, actions or hints; the server's own expiry).
//
// Nothing here waits for the bus: the connection and the calls are asynchronous on the default
// main context (the UI thread), and the server's answer, an error included, is dropped.
#include "framework/gtk/glib-ui-dispatcher.hpp"
#include "framework/notifications.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace quorvan::framework::gtk {

// One client of the notification server. Main context only.
class DbusNotifier {
 public:
  // `bus_address` empty: the session bus; otherwise that bus (tests use a private one).
  DbusNotifier(std::string app_name, std::string bus_address = {});
  ~DbusNotifier();
  DbusNotifier(const DbusNotifier&) = delete;
  DbusNotifier& operator=(const DbusNotifier&) = delete;

  // Sends one notification once the bus is connected; a failed connection drops what waited for
  // it and the next notification tries again. A server that reads the body as markup gets it
  // with "&", "<" and ">" escaped, so that a message's text is shown as written.
  void notify(std::string summary, std::string body);
  // The same, replacing the notification sent earlier under `tag` (the server's replaces_id).
  // While one of a tag is on its way, only the newest that follows it is kept and sent after it.
  void notify_replacing(const std::string& tag, std::string summary, std::string body);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

class DbusNotificationsPlugin final : public NotificationsPlugin {
 public:
  explicit DbusNotificationsPlugin(std::string bus_address = {});
  ~DbusNotificationsPlugin() override;

  // Names the notifications after the application's product name.
  [[nodiscard]] Result<PluginStart> initialize(AppHandle app) override;
  // What initialize does, for use without an application.
  void start(std::string app_name);
  // Any thread. Hands the notification to the UI thread and returns: success means it was
  // handed over, not that a server showed it.
  [[nodiscard]] Status show(std::string title, std::string body) override;
  [[nodiscard]] Status show_replacing(std::string tag, std::string title, std::string body) override;
  void shutdown() override;

 private:
  std::string bus_address_;
  GlibUiDispatcher ui_;
  std::mutex mutex_;
  std::shared_ptr<DbusNotifier> notifier_;  // guarded by mutex_; used on the UI thread only
};

}  // namespace quorvan::framework::gtk

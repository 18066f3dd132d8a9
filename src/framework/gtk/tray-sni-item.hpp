#pragma once
// The org.kde.StatusNotifierItem object of one tray icon: its properties and the host's clicks.
#include "framework/gtk/glib-handles.hpp"
#include "framework/gtk/tray-status-notifier.hpp"
#include "support/result.hpp"

#include <functional>
#include <memory>

namespace quorvan::framework::gtk {

class SniItemObject {
 public:
  using OnEvent = std::function<void(const TrayIconEvent&)>;

  [[nodiscard]] static Result<std::unique_ptr<SniItemObject>> export_on(GDBusConnection* connection,
                                                                        const StatusNotifierContent& content,
                                                                        OnEvent on_event);
  ~SniItemObject();
  SniItemObject(const SniItemObject&) = delete;
  SniItemObject& operator=(const SniItemObject&) = delete;

  struct State;

 private:
  SniItemObject(GDBusConnection* connection, guint registration, std::shared_ptr<State> state);

  GObjectPtr<GDBusConnection> connection_;
  guint registration_;
  std::shared_ptr<State> state_;
};

// The host's calls as icon events: Activate is a released left click, SecondaryActivate a
// released middle click, ContextMenu a released right click; anything else (Scroll) is none.
std::optional<TrayIconEvent> tray_event_of_call(std::string_view method);

}  // namespace quorvan::framework::gtk

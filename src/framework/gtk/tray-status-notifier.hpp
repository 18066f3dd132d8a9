#pragma once
// One tray icon as a StatusNotifierItem on the session bus, written directly over GDBus: the item
// at /StatusNotifierItem, its menu as com.canonical.dbusmenu at /MenuBar, a bus name of its own,
// and a registration with org.kde.StatusNotifierWatcher made again whenever a watcher appears.
//
// Everything happens asynchronously on the main context that is current when the icon is made
// (the UI thread): no call here waits for the bus. Without a bus or without a tray host the icon
// is simply not shown and the program goes on.
#include "framework/gtk/dbusmenu-model.hpp"
#include "framework/tray.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::framework::gtk {

struct StatusNotifierContent {
  std::string id;       // the item's Id: the application's identifier
  std::string title;    // its Title: the product's name
  std::string tooltip;  // the tooltip's title
  std::optional<RgbaImage> image;
  bool item_is_menu = false;  // true: the host opens the menu on a left click instead of Activate
  std::vector<DbusMenuEntry> menu;
};

struct StatusNotifierHandlers {
  std::function<void(const std::string& entry_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_event;
};

class StatusNotifierIcon {
 public:
  // `bus_address` empty: the session bus; otherwise that bus (tests use a private one).
  StatusNotifierIcon(StatusNotifierContent content, StatusNotifierHandlers handlers,
                     const std::string& bus_address = {});
  // Unexports both objects, releases the bus name and stops watching for a tray host.
  ~StatusNotifierIcon();
  StatusNotifierIcon(const StatusNotifierIcon&) = delete;
  StatusNotifierIcon& operator=(const StatusNotifierIcon&) = delete;

  // The bus name this icon owns and registers under: org.kde.StatusNotifierItem-<pid>-<n>.
  const std::string& bus_name() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

inline constexpr const char* kStatusNotifierItemPath = "/StatusNotifierItem";
inline constexpr const char* kTrayMenuPath = "/MenuBar";

}  // namespace quorvan::framework::gtk

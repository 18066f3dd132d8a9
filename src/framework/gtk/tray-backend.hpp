#pragma once
// The framework's Tray on Linux: each icon is a StatusNotifierIcon on the session bus.
#include "framework/gtk/tray-status-notifier.hpp"
#include "framework/tray.hpp"

#include <memory>
#include <string>

namespace quorvan::framework::gtk {

class StatusNotifierTray final : public Tray {
 public:
  // `bus_address` empty: the session bus.
  explicit StatusNotifierTray(std::string bus_address = {}) : bus_address_(std::move(bus_address)) {}

  // The item shows one icon at the fixed object paths, so a second icon is refused.
  [[nodiscard]] Status add_icon(const AppHandle& app, TrayIconSpec spec) override;
  void remove_all() override { icon_.reset(); }

  // The live icon, or nullptr (tests look at its bus name).
  const StatusNotifierIcon* icon() const { return icon_.get(); }

 private:
  std::string bus_address_;
  std::unique_ptr<StatusNotifierIcon> icon_;
};

}  // namespace quorvan::framework::gtk

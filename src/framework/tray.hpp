#pragma once
// The tray icon and its menu. Created on the UI thread; the framework keeps every icon alive until
// the application exits and removes them then.
#include "support/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::framework {

class AppHandle;

struct TrayMenuItem {
  std::string id;
  std::string text;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct TrayIconSpec {
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::optional<RgbaImage> icon;
  std::function<void(AppHandle, const std::string& item_id)> on_menu;
  std::function<void(AppHandle, const TrayIconEvent&)> on_event;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // UI thread. The handlers are called on the UI thread with `app`. An icon that cannot be shown
  // yet (no tray host) is not an error: it appears when a host does.
  [[nodiscard]] virtual Status add_icon(const AppHandle& app, TrayIconSpec spec) = 0;
  // UI thread: removes every icon from the desktop and drops their handlers.
  virtual void remove_all() = 0;
};

// Stands in until the platform tray exists: icons are accepted and never shown.
class NullTray final : public Tray {
 public:
  [[nodiscard]] Status add_icon(const AppHandle&, TrayIconSpec) override { return {}; }
  void remove_all() override {}
};

}  // namespace quorvan::framework

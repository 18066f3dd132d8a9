/*
 * Builds the tray's single StatusNotifierIcon from a TrayIconSpec. It checks the image size, moves
 * the identifier, title, tooltip, image and menu into the content, and wraps the spec's handlers
 * so each one is called with the app.
 */
#include "framework/gtk/tray-backend.hpp"

#include "framework/app-handle.hpp"
#include "framework/config-view.hpp"

namespace quorvan::framework::gtk {

Status StatusNotifierTray::add_icon(const AppHandle& app, TrayIconSpec spec) {
  if (icon_) return fail("the tray already has an icon");
  // The product is taken in 64 bits, so a 64×64 icon needs exactly 16384 bytes and a large size
  // cannot wrap around into a match.
  if (spec.icon && spec.icon->rgba.size() != std::uint64_t{spec.icon->width} * spec.icon->height * 4) {
    return fail("the tray icon's image does not match its size");
  }
  StatusNotifierContent content;
  content.id = std::string(app_identifier(app.config()));
  content.title = std::string(product_name(app.config()));
  content.tooltip = std::move(spec.tooltip);
  content.image = std::move(spec.icon);
  content.item_is_menu = spec.menu_on_left_click;
  for (auto& item : spec.menu) content.menu.push_back({std::move(item.id), std::move(item.text)});

  StatusNotifierHandlers handlers;
  // An empty handler stays unset, so the icon gets no callback at all.
  if (spec.on_menu) {
    handlers.on_menu = [app, on_menu = std::move(spec.on_menu)](const std::string& id) { on_menu(app, id); };
  }
  if (spec.on_event) {
    handlers.on_event = [app, on_event = std::move(spec.on_event)](const TrayIconEvent& e) { on_event(app, e); };
  }
  icon_ = std::make_unique<StatusNotifierIcon>(std::move(content), std::move(handlers), bus_address_);
  return {};
}

}  // namespace quorvan::framework::gtk

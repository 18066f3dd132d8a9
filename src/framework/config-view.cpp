/*
 * Maps the application configuration onto the framework's own types. The main window's sizes are
 * rounded to whole logical pixels, unset minimums stay absent, and the window icon's RGBA bytes
 * are copied into a new image. The other accessors return views of the configuration's strings and
 * page, valid only while that configuration lives.
 */
#include "framework/config-view.hpp"

#include "config/app-config.hpp"

#include <cmath>

namespace quorvan::framework {
namespace {

// lround rounds halves away from zero, so 799.5 becomes 800 and 600.4 becomes 600.
int logical_pixels(double value) { return static_cast<int>(std::lround(value)); }

std::optional<int> logical_pixels(const std::optional<double>& value) {
  if (!value) return std::nullopt;
  return logical_pixels(*value);
}

}  // namespace

WindowSpec main_window_spec(const config::AppConfig& config) {
  const auto& w = config.window;
  WindowSpec spec;
  spec.label = w.label;
  spec.url = w.url;
  spec.title = w.title;
  spec.width = logical_pixels(w.width);
  spec.height = logical_pixels(w.height);
  spec.min_width = logical_pixels(w.min_width);
  spec.min_height = logical_pixels(w.min_height);
  spec.resizable = w.resizable;
  spec.maximizable = w.maximizable;
  spec.visible = w.visible;
  return spec;
}

std::string_view app_identifier(const config::AppConfig& config) { return config.identifier; }

std::string_view product_name(const config::AppConfig& config) { return config.product_name; }

std::string_view base_content_policy(const config::AppConfig& config) { return config.content_security_policy; }

const config::EmbeddedPage* embedded_page_of(const config::AppConfig& config) { return config.page; }

std::optional<RgbaImage> window_icon(const config::AppConfig& config) {
  if (!config.default_window_icon) return std::nullopt;
  const auto& icon = *config.default_window_icon;
  return RgbaImage{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
}

}  // namespace quorvan::framework

#pragma once
// The framework's reading of the application configuration: the only place that knows its fields.
#include "framework/tray.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::config {
struct AppConfig;
class EmbeddedPage;
}  // namespace quorvan::config

namespace quorvan::framework {

struct WindowSpec {
  std::string label;
  std::string url;  // the entry document, relative to the app origin
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool maximizable = true;
  bool visible = true;
};

WindowSpec main_window_spec(const config::AppConfig& config);
std::string_view app_identifier(const config::AppConfig& config);
std::string_view product_name(const config::AppConfig& config);
std::string_view base_content_policy(const config::AppConfig& config);
const config::EmbeddedPage* embedded_page_of(const config::AppConfig& config);
std::optional<RgbaImage> window_icon(const config::AppConfig& config);

}  // namespace quorvan::framework

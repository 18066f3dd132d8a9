#include "config/app-config.hpp"

#include <string_view>

#include "config/deployment.hpp"
#include "config/generated-data.hpp"

namespace quorvan::config {
namespace {

constexpr std::string_view kProductName = "Quorvan Desktop";
constexpr std::string_view kIdentifier = "app.quorvan.desktop";

// Images come through the local-file scheme; video and audio through a loopback HTTP origin,
// because the Linux browser engine cannot play media from a custom scheme. That origin's port is
// chosen when the program starts, so the policy names it by kLocalFileOrigin and the framework
// puts the one origin in before it serves a document.
constexpr std::string_view kLocalFileScheme = "qvfile";

}  // namespace

std::string content_security_policy() {
  const std::string local = std::string(kLocalFileScheme) + ": " + std::string(kLocalFileOrigin);
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: " + local + "; media-src 'self' " +
         local;
}

Result<AppConfig> build_app_config(const EmbeddedPage& page) {
  AppConfig config;

  auto version = support::parse_semver(build_settings::kVersion);
  if (!version) return fail(version.error());
  config.package = {std::string(kProductName), *version, "", "", "quorvan-desktop-shell"};
  config.product_name = std::string(kProductName);
  config.version = std::string(build_settings::kVersion);
  config.identifier = std::string(kIdentifier);
  config.frontend_dist = "./ui";

  config.with_global_script_interface = true;
  config.script_interfaces = {"core", "autostart", "dialog", "notification", "updater"};

  WindowConfig& window = config.window;
  window.label = "main";
  window.url = "index.html";
  window.title = std::string(kProductName);
  window.width = 960;
  window.height = 680;
  window.min_width = 640;
  window.min_height = 420;
  window.visible = false;  // shown by the setup hook unless the start is hidden

  config.content_security_policy = content_security_policy();
  config.security = {};

  config.local_file_scope.enabled = true;
  config.local_file_scope.scheme = std::string(kLocalFileScheme);
  config.local_file_scope.allow = {"$LOCALDATA/Quorvan/gallery/**", "$LOCALDATA/Quorvan/chat-media/**"};

  config.bundle.icons = {"icons/icon.ico", "icons/icon.png"};
  config.bundle.external_binaries = {"binaries/quorvan-agent", "binaries/qv-ffmpeg", "binaries/qv-heif"};

  config.updater.endpoints = {std::string(deployment::kUpdateEndpoint)};
  config.updater.public_key = std::string(deployment::kUpdaterPublicKey);
  config.updater.install_mode = "passive";

  config.default_window_icon = decode_ico(generated_icon_ico(), kLargeIconMetric);
  config.permissions = page_permissions();
  config.page = &page;
  return config;
}

}  // namespace quorvan::config

/*
 * Checks that build_app_config, given the embedded page, produces the fixed application identity,
 * the main window's size and flags, the page's content policy and local file scope, the bundle and
 * updater settings, and the default window icon. Each test builds its own config and asserts that
 * the build succeeded before reading any field.
 */
#include "config/app-config.hpp"

#include <gtest/gtest.h>

#include "config/build-settings.hpp"

namespace quorvan::config {
namespace {

TEST(AppConfig, HasTheFixedIdentityAndVersion) {
  auto config = build_app_config(embedded_page());
  // The error text is streamed only when the build fails, so a failure reports its cause.
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "Quorvan Desktop");
  EXPECT_EQ(config->version, "0.2.65");
  EXPECT_EQ(config->identifier, "app.quorvan.desktop");
  EXPECT_EQ(config->package.product_name, "Quorvan Desktop");
  EXPECT_EQ(config->package.package_name, "quorvan-desktop-shell");
  EXPECT_EQ(config->package.authors, "");
  EXPECT_EQ(config->package.description, "");
  EXPECT_EQ(config->package.version, (support::SemVer{0, 2, 65, {}, {}}));
  // The parsed package version must print back to the same string as the top-level version field,
  // which keeps the two in step.
  EXPECT_EQ(support::to_string(config->package.version), config->version);
  EXPECT_EQ(config->script_interfaces,
            (std::vector<std::string>{"core", "autostart", "dialog", "notification", "updater"}));
  // Compared by address, so the config must refer to the very object that embedded_page() returns.
  EXPECT_EQ(config->page, &embedded_page());
}

TEST(AppConfig, DescribesTheMainWindow) {
  auto config = build_app_config(embedded_page());
  ASSERT_TRUE(config);
  const WindowConfig& w = config->window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quorvan Desktop");
  EXPECT_EQ(w.width, 960.0);
  EXPECT_EQ(w.height, 680.0);
  EXPECT_EQ(w.min_width, 640.0);
  EXPECT_EQ(w.min_height, 420.0);
  // std::nullopt here means that no maximum size and no fixed x position are set.
  EXPECT_EQ(w.max_width, std::nullopt);
  EXPECT_EQ(w.max_height, std::nullopt);
  EXPECT_EQ(w.x, std::nullopt);
  EXPECT_FALSE(w.visible);  // shown later by the setup hook, never by itself
  EXPECT_TRUE(w.create && w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations);
  EXPECT_TRUE(w.focus && w.focusable && w.shadow && w.drag_drop_enabled);
  EXPECT_FALSE(w.skip_taskbar || w.center || w.fullscreen || w.maximized || w.always_on_top || w.always_on_bottom ||
               w.visible_on_all_workspaces || w.transparent || w.content_protected || w.incognito ||
               w.zoom_hotkeys_enabled || w.javascript_disabled);
  EXPECT_EQ(w.devtools, std::nullopt);
}

TEST(AppConfig, HasThePageSecuritySettings) {
  auto config = build_app_config(embedded_page());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: qvfile: "
            "$LOCALFILEORIGIN; media-src 'self' qvfile: $LOCALFILEORIGIN");
  EXPECT_FALSE(config->security.freeze_prototype);
  EXPECT_FALSE(config->security.disable_asset_csp_modification);
  EXPECT_FALSE(config->security.isolation_frame);
  EXPECT_TRUE(config->local_file_scope.enabled);
  EXPECT_EQ(config->local_file_scope.scheme, "qvfile");
  EXPECT_EQ(config->local_file_scope.allow,
            (std::vector<std::string>{"$LOCALDATA/Quorvan/gallery/**", "$LOCALDATA/Quorvan/chat-media/**"}));
  // Besides the total count of grants, one grant is checked through allows for the main window.
  EXPECT_EQ(config->permissions.grants().size(), 114u);
  EXPECT_TRUE(config->permissions.allows("dialog|open", "main", true));
}

TEST(AppConfig, HasTheInstallerAndUpdaterSettings) {
  auto config = build_app_config(embedded_page());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->bundle.icons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));
  EXPECT_EQ(config->bundle.external_binaries,
            (std::vector<std::string>{"binaries/quorvan-agent", "binaries/qv-ffmpeg", "binaries/qv-heif"}));
  // The release server and its key are the build's own settings (a release names its own), so they
  // are checked against what the build was given rather than against the project's defaults.
  EXPECT_EQ(config->updater.endpoints, (std::vector<std::string>{std::string(build_settings::kUpdateEndpoint)}));
  // Only the form of these build-given values is checked: the endpoint must use https and the key
  // must not be empty.
  EXPECT_TRUE(build_settings::kUpdateEndpoint.starts_with("https://"));
  EXPECT_EQ(config->updater.public_key, build_settings::kUpdatePublicKey);
  EXPECT_FALSE(config->updater.public_key.empty());
  EXPECT_EQ(config->updater.install_mode, "passive");
}

TEST(AppConfig, HasTheDefaultWindowIcon) {
  auto config = build_app_config(embedded_page());
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->default_window_icon);
  EXPECT_EQ(config->default_window_icon->width, 32u);
  EXPECT_EQ(config->default_window_icon->height, 32u);
  // RGBA uses four bytes per pixel, so 32 × 32 × 4 gives 4096 bytes.
  EXPECT_EQ(config->default_window_icon->rgba.size(), 32u * 32u * 4u);
}

}  // namespace
}  // namespace quorvan::config

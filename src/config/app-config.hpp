#pragma once
// The application configuration: fixed when the shell is built, built once per process, then
// read-only and shared by the framework on every thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded-page.hpp"
#include "config/permission-set.hpp"
#include "config/window-icon.hpp"
#include "support/result.hpp"
#include "support/semver.hpp"

namespace quorvan::config {

struct PackageInfo {
  std::string product_name;
  support::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Sizes are logical pixels. Fields the shell does not set keep the framework's defaults.
struct WindowConfig {
  std::string label;
  std::string url;  // the entry document of the embedded page
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;  // no position: the system places the window
  std::optional<double> y;
  bool create = true;  // created at start, before the setup hook
  bool visible = true;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool focus = true;  // takes focus when shown
  bool focusable = true;
  bool skip_taskbar = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool transparent = false;
  bool shadow = true;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  std::optional<bool> devtools;  // unset: the framework's default
};

struct SecurityConfig {
  bool freeze_prototype = false;
  bool disable_asset_csp_modification = false;  // the framework adds script digests to the policy
  bool isolation_frame = false;                 // the page talks to the shell directly
};

// The local files the page may load through the local-file scheme. Each pattern starts with
// "$LOCALDATA" (the user's local data folder, resolved by the framework at start: on Linux the
// XDG data home) and ends in "/**" (any file at any depth below that folder). No deny list.
struct LocalFileScope {
  bool enabled = true;
  std::string scheme;  // the local-file scheme's name, without the colon
  std::vector<std::string> allow;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;  // placed beside the shell, named by the last component
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;    // base64 of a minisign public-key file
  std::string install_mode;  // "passive"
};

struct AppConfig {
  PackageInfo package;
  std::string product_name;
  std::string version;  // the same version as text
  std::string identifier;
  std::string frontend_dist;  // where the embedded page was built from
  bool with_global_script_interface = true;
  std::vector<std::string> script_interfaces;  // families whose script interface every document gets, in order
  WindowConfig window;                         // the one window, "main"
  std::string content_security_policy;
  SecurityConfig security;
  LocalFileScope local_file_scope;
  BundleConfig bundle;
  UpdaterConfig updater;
  std::optional<Icon> default_window_icon;
  PermissionSet permissions;
  const EmbeddedPage* page = nullptr;
};

// Builds the whole configuration. Touches no file and takes no lock; the only value that
// depends on the machine is the icon's size.
[[nodiscard]] Result<AppConfig> build_app_config(const EmbeddedPage& page);

// Stands, as one source of the policy, for the origin from which the framework serves local
// files; the framework replaces it with that exact origin (or drops it when it serves none).
inline constexpr std::string_view kLocalFileOrigin = "$LOCALFILEORIGIN";

// The content-security policy of every document of the window, as configured.
std::string content_security_policy();

}  // namespace quorvan::config

/*
 * Decides whether a command call from the page is allowed. A call passes only when some grant has
 * the same family and command, the same context, and a window pattern that matches the calling
 * window's label. Family and command are compared exactly and case-sensitively. The overload for
 * the invoked name splits "family|command" at its first bar and passes the halves to the
 * four-argument check. page_permissions builds the fixed grant list the page runs with, and count
 * reports how many grants a family has.
 */
#include "config/permission-set.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quorvan::config {
namespace {

// Glob match of a window label against a pattern with "*" wildcards.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Matching backtracks to the last star: star holds the position of the latest "*" and resume how
  // far into the label it reaches. On a mismatch the star takes one more character. For "ma*n"
  // against "main", m and a match and the star is recorded. Then n fails against i, the star takes
  // the i, and n matches n.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool PermissionSet::allows(std::string_view family, std::string_view command, std::string_view window_label,
                           bool local_context) const {
  // The context must equal the grant's: a Local grant never allows a remote document, nor a Remote
  // grant the embedded page.
  const auto context = local_context ? PermissionContext::Local : PermissionContext::Remote;
  // A grant with no window patterns allows nothing. When several grants name the same command, any
  // one of them is enough.
  return std::any_of(grants_.begin(), grants_.end(), [&](const PermissionGrant& g) {
    return g.family == family && g.command == command && g.context == context &&
           std::any_of(g.windows.begin(), g.windows.end(),
                       [&](const std::string& pattern) { return label_matches(pattern, window_label); });
  });
}

bool PermissionSet::allows(std::string_view invoked, std::string_view window_label, bool local_context) const {
  auto bar = invoked.find('|');
  // A name without "|" is refused. Everything after the first bar, further bars included, is the
  // command, so "dialog|open" asks for family "dialog" and command "open".
  if (bar == std::string_view::npos) return false;
  return allows(invoked.substr(0, bar), invoked.substr(bar + 1), window_label, local_context);
}

std::size_t PermissionSet::count(std::string_view family) const {
  // Counts grants, not distinct commands, so a command granted twice counts twice.
  return static_cast<std::size_t>(
      std::count_if(grants_.begin(), grants_.end(), [&](const PermissionGrant& g) { return g.family == family; }));
}

PermissionSet page_permissions() {
  // Each pair becomes one grant. Their order does not matter, because allows scans every grant.
  static constexpr std::pair<std::string_view, std::string_view> kGrants[] = {
      {"app", "version"},
      {"app", "name"},
      {"app", "identifier"},
      {"app", "bundle_type"},
      {"app", "framework_version"},
      {"app", "supports_multiple_windows"},
      {"app", "register_listener"},
      {"app", "remove_listener"},
      {"autostart", "enable"},
      {"autostart", "disable"},
      {"autostart", "is_enabled"},
      // Only the open dialog and the message command behind the message box and the question;
      // the save dialog is not the page's to use.
      {"dialog", "open"},
      {"dialog", "message"},
      {"event", "emit"},
      {"event", "emit_to"},
      {"event", "listen"},
      {"event", "unlisten"},
      {"image", "new"},
      {"image", "from_bytes"},
      {"image", "from_path"},
      {"image", "rgba"},
      {"image", "size"},
      {"menu", "new"},
      {"menu", "append"},
      {"menu", "prepend"},
      {"menu", "insert"},
      {"menu", "remove"},
      {"menu", "remove_at"},
      {"menu", "items"},
      {"menu", "get"},
      {"menu", "popup"},
      {"menu", "create_default"},
      {"menu", "set_as_app_menu"},
      {"menu", "set_as_window_menu"},
      {"menu", "text"},
      {"menu", "set_text"},
      {"menu", "is_enabled"},
      {"menu", "set_enabled"},
      {"menu", "set_accelerator"},
      {"menu", "set_as_windows_menu_for_nsapp"},
      {"menu", "set_as_help_menu_for_nsapp"},
      {"menu", "is_checked"},
      {"menu", "set_checked"},
      {"menu", "set_icon"},
      {"notification", "is_permission_granted"},
      {"notification", "request_permission"},
      {"notification", "check_permissions"},
      {"notification", "permission_state"},
      {"notification", "notify"},
      {"notification", "show"},
      {"notification", "batch"},
      {"notification", "cancel"},
      {"notification", "get_pending"},
      {"notification", "get_active"},
      {"notification", "remove_active"},
      {"notification", "create_channel"},
      {"notification", "delete_channel"},
      {"notification", "list_channels"},
      {"notification", "register_action_types"},
      {"notification", "register_listener"},
      {"notification", "remove_listener"},
      {"path", "resolve_directory"},
      {"path", "resolve"},
      {"path", "normalize"},
      {"path", "join"},
      {"path", "dirname"},
      {"path", "extname"},
      {"path", "basename"},
      {"path", "is_absolute"},
      {"resources", "close"},
      {"tray", "new"},
      {"tray", "get_by_id"},
      {"tray", "remove_by_id"},
      {"tray", "set_icon"},
      {"tray", "set_icon_as_template"},
      {"tray", "set_menu"},
      {"tray", "set_show_menu_on_left_click"},
      {"tray", "set_title"},
      {"tray", "set_tooltip"},
      {"tray", "set_visible"},
      {"tray", "set_temp_dir_path"},
      {"tray", "set_icon_with_as_template"},
      {"webview", "get_all_webviews"},
      {"webview", "webview_position"},
      {"webview", "webview_size"},
      {"webview", "internal_toggle_devtools"},
      // Queries only, plus the framework's own maximise toggle: the page cannot move, resize or
      // retitle the window.
      {"window", "get_all_windows"},
      {"window", "scale_factor"},
      {"window", "inner_position"},
      {"window", "outer_position"},
      {"window", "inner_size"},
      {"window", "outer_size"},
      {"window", "is_fullscreen"},
      {"window", "is_minimized"},
      {"window", "is_maximized"},
      {"window", "is_focused"},
      {"window", "is_decorated"},
      {"window", "is_resizable"},
      {"window", "is_maximizable"},
      {"window", "is_minimizable"},
      {"window", "is_closable"},
      {"window", "is_visible"},
      {"window", "is_enabled"},
      {"window", "is_always_on_top"},
      {"window", "is_always_on_bottom"},
      {"window", "is_content_protected"},
      {"window", "title"},
      {"window", "theme"},
      {"window", "current_monitor"},
      {"window", "primary_monitor"},
      {"window", "monitor_from_point"},
      {"window", "available_monitors"},
      {"window", "cursor_position"},
      {"window", "internal_toggle_maximize"},
  };
  std::vector<PermissionGrant> grants;
  grants.reserve(std::size(kGrants));
  for (const auto& [family, command] : kGrants) {
    // Every grant names only the window "main", since the pattern has no "*", and only the Local
    // context, so a remote document is refused every command in this table.
    grants.push_back({std::string(family), std::string(command), {"main"}, PermissionContext::Local});
  }
  return PermissionSet(std::move(grants));
}

}  // namespace quorvan::config

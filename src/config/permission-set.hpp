#pragma once
// Which framework and plug-in commands the page may call. Everything not granted is refused.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::config {

// Where the calling document comes from: the embedded page, or anything else.
enum class PermissionContext { Local, Remote };

struct PermissionGrant {
  std::string family;                // e.g. "dialog"
  std::string command;               // e.g. "open"; the page calls it as "dialog|open"
  std::vector<std::string> windows;  // window label patterns ("*" matches any run of characters)
  PermissionContext context = PermissionContext::Local;
};

class PermissionSet {
 public:
  PermissionSet() = default;
  explicit PermissionSet(std::vector<PermissionGrant> grants) : grants_(std::move(grants)) {}

  bool allows(std::string_view family, std::string_view command, std::string_view window_label,
              bool local_context) const;
  // The same for the name as the page calls it: "family|command".
  bool allows(std::string_view invoked, std::string_view window_label, bool local_context) const;

  const std::vector<PermissionGrant>& grants() const { return grants_; }
  std::size_t count(std::string_view family) const;

 private:
  std::vector<PermissionGrant> grants_;
};

// The page's permission set: the default sets of the framework's own families, of start at login
// and of notifications, and the dialog family's open dialog and message command, for the window
// "main" and the embedded page only.
PermissionSet page_permissions();

}  // namespace quorvan::config

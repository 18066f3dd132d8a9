#pragma once
// Makes the page's web view: its navigations stay on the app's origin (and on origins added to
// the rules) and it opens no windows.
#include <webkit2/webkit2.h>

#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace quorvan::framework::gtk {

// Further addresses a frame may navigate to, beside the app's own origin.
class NavigationRules {
 public:
  void allow(std::function<bool(std::string_view uri)> rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
  }
  bool allows(std::string_view uri) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<bool(std::string_view)>> rules_;
};

// Returns a floating reference, as gtk widgets are. The rules must outlive the view.
WebKitWebView* make_app_web_view(WebKitWebContext* context, const NavigationRules& rules);

}  // namespace quorvan::framework::gtk

#pragma once
// Desktop notifications.
#include "framework/plugin.hpp"

#include <memory>
#include <string>

namespace quorvan::framework {

class NotificationsPlugin : public Plugin {
 public:
  static constexpr std::string_view kFamily = "notification";
  std::string_view name() const override { return kFamily; }
  // Callable from any thread.
  [[nodiscard]] virtual Status show(std::string title, std::string body) = 0;
  // The same, replacing the notification shown earlier under `tag` where the platform can (so
  // one conversation keeps one notification on screen). Callable from any thread.
  // The default cannot replace, so it shows a new one and has no use for the tag.
  [[nodiscard]] virtual Status show_replacing(std::string tag,  // NOLINT(performance-unnecessary-value-param)
                                              std::string title, std::string body) {
    (void)tag;
    return show(std::move(title), std::move(body));
  }
};

// Provided by the platform backend linked into the program.
std::unique_ptr<Plugin> make_notifications_plugin();

}  // namespace quorvan::framework

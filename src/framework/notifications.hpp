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
  virtual Status show(std::string title, std::string body) = 0;
};

// Provided by the platform backend linked into the program.
std::unique_ptr<Plugin> make_notifications_plugin();

}  // namespace quorvan::framework

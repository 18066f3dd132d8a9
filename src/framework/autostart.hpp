#pragma once
// Start at login: registers this program, with fixed launch arguments, for the current user.
#include "framework/plugin.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quorvan::framework {

class AutostartPlugin : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> launch_args) : launch_args_(std::move(launch_args)) {}
  static constexpr std::string_view kFamily = "autostart";
  std::string_view name() const override { return kFamily; }
  const std::vector<std::string>& launch_args() const { return launch_args_; }
  [[nodiscard]] virtual Status enable() = 0;
  [[nodiscard]] virtual Status disable() = 0;
  [[nodiscard]] virtual Result<bool> is_enabled() = 0;

 private:
  std::vector<std::string> launch_args_;
};

// Provided by the platform backend linked into the program.
std::unique_ptr<Plugin> make_autostart_plugin(std::vector<std::string> launch_args);

}  // namespace quorvan::framework

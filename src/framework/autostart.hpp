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
  std::string_view name() const override { return "autostart"; }
  const std::vector<std::string>& launch_args() const { return launch_args_; }
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;

 private:
  std::vector<std::string> launch_args_;
};

// Reports failure so that nobody records start at login as done when it was not.
class NullAutostart final : public AutostartPlugin {
 public:
  using AutostartPlugin::AutostartPlugin;
  Status enable() override { return fail("start at login is not available"); }
  Status disable() override { return fail("start at login is not available"); }
  Result<bool> is_enabled() override { return false; }
};

// Provided by the platform backend linked into the program.
std::unique_ptr<Plugin> make_autostart_plugin(std::vector<std::string> launch_args);

}  // namespace quorvan::framework

// Start at login: the framework's plug-in over the system's own registration (the XDG autostart
// entry on Linux, the per-user Run key on Windows), which starts this executable with the
// plug-in's launch arguments.
#include "framework/autostart.hpp"
#include "platform/autostart.hpp"

namespace quorvan::framework {
namespace {

class SystemAutostartPlugin final : public AutostartPlugin {
 public:
  explicit SystemAutostartPlugin(std::vector<std::string> launch_args)
      : AutostartPlugin(launch_args), system_(platform::make_system_autostart(std::move(launch_args))) {}

  Status enable() override { return system_->enable(); }
  Status disable() override { return system_->disable(); }
  Result<bool> is_enabled() override { return system_->is_enabled(); }

 private:
  std::unique_ptr<platform::Autostart> system_;
};

}  // namespace

std::unique_ptr<Plugin> make_autostart_plugin(std::vector<std::string> launch_args) {
  return std::make_unique<SystemAutostartPlugin>(std::move(launch_args));
}

}  // namespace quorvan::framework

// One running process per user on Windows: the framework's plug-in over the named mutex and the
// named pipe of the platform layer.
#include "framework/app-handle.hpp"
#include "framework/config-view.hpp"
#include "framework/single-instance.hpp"
#include "platform/windows/instance-claim.hpp"

namespace quorvan::framework {
namespace {

class WindowsSingleInstance final : public Plugin {
 public:
  explicit WindowsSingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }

  Result<PluginStart> initialize(AppHandle app) override {
    // Runs on the serving thread: the callback itself goes to the loop's thread.
    auto deliver = [app, callback = callback_](platform::InstanceHandOver later) {
      app.ui().post([app, callback, later = std::move(later)]() mutable {
        if (callback) callback(app, std::move(later.args), std::move(later.cwd));
      });
    };
    auto claim = platform::claim_instance(std::string(app_identifier(app.config())),
                                          platform::current_process_hand_over(), std::move(deliver));
    if (!claim) return fail(claim.error());
    if (std::holds_alternative<platform::InstanceHandedOver>(*claim)) return PluginStart{true, 0};
    server_ = std::move(std::get<std::unique_ptr<platform::InstanceServer>>(*claim));
    return PluginStart{};
  }

  void shutdown() override { server_.reset(); }

 private:
  SecondInstanceCallback callback_;
  std::unique_ptr<platform::InstanceServer> server_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<WindowsSingleInstance>(std::move(callback));
}

}  // namespace quorvan::framework

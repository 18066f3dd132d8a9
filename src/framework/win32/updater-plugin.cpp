// The self-update plug-in of the Windows program.
#include "config/app-config.hpp"
#include "framework/app-handle.hpp"
#include "framework/updater.hpp"
#include "framework/win32/windows-updater.hpp"

#include <cstdlib>
#include <cstring>

namespace quorvan::framework {
namespace {

// Tests point the updater at their own certificate authority, and only in an automation run; a
// normal run uses the system's store.
std::optional<std::string> test_ca_file() {
  const char* automation = std::getenv("QUORVAN_AUTOMATION");
  if (automation == nullptr || std::strcmp(automation, "1") != 0) return std::nullopt;
  const char* file = std::getenv("QUORVAN_UPDATE_CA_FILE");
  if (file == nullptr || file[0] == '\0') return std::nullopt;
  return std::string(file);
}

class WindowsUpdaterPlugin final : public UpdaterPlugin {
 public:
  Result<std::shared_ptr<Updater>> build(const AppHandle& app) override {
    const config::AppConfig& config = app.config();
    WindowsUpdaterInputs inputs;
    inputs.endpoints = config.updater.endpoints;
    inputs.public_key = config.updater.public_key;
    inputs.running_version = config.package.version;
    inputs.version_text = config.version;
    inputs.ca_file = test_ca_file();
    return make_windows_updater(std::move(inputs), [app]() { app.exit(0); });
  }
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<WindowsUpdaterPlugin>(); }

}  // namespace quorvan::framework

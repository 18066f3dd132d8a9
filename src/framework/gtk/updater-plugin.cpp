// Signed self-update on Linux: libcurl for HTTP, the self-extracting per-user installer started
// in passive mode, and the platform keys "linux-x86_64-<kind>" then "linux-x86_64", where the kind
// is the one the installer wrote beside the installed program.
#include "config/app-config.hpp"
#include "framework/app-handle.hpp"
#include "framework/gtk/automation.hpp"
#include "framework/gtk/installer-start.hpp"
#include "framework/gtk/updater-http.hpp"
#include "framework/update-keys.hpp"
#include "framework/updater.hpp"
#include "platform/child-process.hpp"

#include <unistd.h>

#include <cstdlib>

namespace quorvan::framework {
namespace {

// Tests point the updater at their own certificate authority; a normal run uses the system's.
std::optional<std::string> test_ca_file() {
  if (!gtk::automation_requested()) return std::nullopt;
  const char* file = std::getenv("QUORVAN_UPDATE_CA_FILE");
  if (file == nullptr || file[0] == '\0') return std::nullopt;
  return std::string(file);
}

class LinuxUpdaterPlugin final : public UpdaterPlugin {
 public:
  Result<std::shared_ptr<Updater>> build(const AppHandle& app) override {
    const config::AppConfig& config = app.config();
    const auto folder = platform::own_executable_dir();
    UpdaterSettings settings;
    settings.endpoints = config.updater.endpoints;
    settings.public_key = config.updater.public_key;
    settings.running_version = config.package.version;
    settings.platform = kLinuxX86_64;
    settings.platform_keys = update_platform_keys(kLinuxX86_64, folder ? read_install_kind(*folder) : std::nullopt);

    auto http = make_curl_http({"quorvan-desktop/" + config.version + " (updater; linux-x86_64)", test_ca_file()});
    InstallerStartOptions start;
    start.temp_root = private_temp_root();
    start.restart_args = own_process_arguments();
    start.wait_pid = static_cast<int>(::getpid());
    auto starter = make_installer_starter(std::move(start));
    return make_signed_updater(std::move(settings), std::move(http), std::move(starter), [app]() { app.exit(0); });
  }
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<LinuxUpdaterPlugin>(); }

}  // namespace quorvan::framework

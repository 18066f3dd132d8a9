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
#include <fstream>

namespace quorvan::framework {
namespace {

// Written by the installer beside the program it installs.
constexpr std::string_view kInstallKindFile = "install-kind";

// The installer kind of the running program: one word of [a-z0-9] in install-kind beside the
// executable, or none (a program run from a build tree).
std::optional<std::string> installed_kind() {
  auto folder = platform::own_executable_dir();
  if (!folder) return std::nullopt;
  std::ifstream in(*folder / std::string(kInstallKindFile));
  std::string kind;
  if (!(in >> kind)) return std::nullopt;
  for (char c : kind) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  return kind;
}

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
    UpdaterSettings settings;
    settings.endpoints = config.updater.endpoints;
    settings.public_key = config.updater.public_key;
    settings.running_version = config.package.version;
    settings.platform_keys = update_platform_keys(kLinuxX86_64, installed_kind());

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

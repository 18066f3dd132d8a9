#pragma once
// Signed self-update. Its settings (endpoint, public key, install mode) come from the
// configuration. The plug-in builds an Updater; what differs between platforms (HTTP, how an
// installer is written and started, the platform keys) sits behind the small interfaces below.
#include "framework/plugin.hpp"
#include "framework/update-manifest.hpp"
#include "runtime/runtime.hpp"
#include "support/semver.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::framework {

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// HTTP GET of one address with one Accept header and the updater's user-agent. A transport
// failure is an error; any status is an answer.
class UpdateHttp {
 public:
  virtual ~UpdateHttp() = default;
  [[nodiscard]] virtual runtime::Task<Result<HttpAnswer>> get(std::string url, std::string accept) = 0;
};

// Writes an installer out privately and starts it in passive mode, detached, with the
// instruction to start the program again with the running process's arguments. Success means
// the installer runs.
class InstallerStarter {
 public:
  virtual ~InstallerStarter() = default;
  [[nodiscard]] virtual runtime::Task<Status> start(std::string installer) = 0;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // No update (nullopt), an update, or an error.
  [[nodiscard]] virtual runtime::Task<Result<std::optional<UpdateOffer>>> check() = 0;
  // Downloads, verifies and starts the installer; on success the application has been asked to
  // exit with code 0 and the process is ending. Any failure is returned and changes nothing.
  [[nodiscard]] virtual runtime::Task<Status> download_and_install(UpdateOffer offer) = 0;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of a minisign public-key file
  support::SemVer running_version;
  std::vector<std::string> platform_keys;  // in the order they are tried
};

// The portable updater: the manifest rules, the version rule and the signature check, over the
// platform's HTTP and installer start. `on_started` runs once the installer runs (the
// application's clean-up and the exit with code 0).
[[nodiscard]] Result<std::shared_ptr<Updater>> make_signed_updater(UpdaterSettings settings,
                                                                   std::shared_ptr<UpdateHttp> http,
                                                                   std::shared_ptr<InstallerStarter> starter,
                                                                   std::function<void()> on_started);

class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // An updater from the configured settings, or why none can be built.
  [[nodiscard]] virtual Result<std::shared_ptr<Updater>> build(const AppHandle& app) = 0;
};

class NullUpdater final : public UpdaterPlugin {
 public:
  [[nodiscard]] Result<std::shared_ptr<Updater>> build(const AppHandle&) override {
    return fail("updates are not available");
  }
};

// Provided by the platform backend linked into the program.
std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace quorvan::framework

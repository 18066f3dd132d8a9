#pragma once
// Signed self-update. Its settings (endpoint, public key, install mode) come from the
// configuration. The plug-in builds an Updater; what differs between platforms (HTTP, how an
// installer is written and started, the platform keys) sits behind the small interfaces below.
#include "framework/plugin.hpp"
#include "framework/update-manifest.hpp"
#include "runtime/runtime.hpp"
#include "support/semver.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::framework {

// What the updater holds in memory and how long it waits are bounded: a manifest is small, an
// installer is large but not without end, and a server that trickles must not hold a check or a
// download (and with it every later cycle) for ever.
inline constexpr std::size_t kManifestMaxBytes = std::size_t{1} << 20;     // 1 MiB
inline constexpr std::size_t kInstallerMaxBytes = std::size_t{512} << 20;  // 512 MiB
inline constexpr std::chrono::milliseconds kUpdateTransferLimit = std::chrono::minutes(10);

struct HttpRequest {
  std::string url;
  std::string accept;
  // A longer answer is refused as it arrives (or as soon as its announced length says so).
  std::size_t max_bytes = kManifestMaxBytes;
  // The whole transfer, from the connect to the last byte, is given up after this long.
  std::chrono::milliseconds time_limit = kUpdateTransferLimit;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// HTTPS GET of one address with one Accept header and the updater's user-agent. A transport
// failure, an answer over the request's bound and a transfer past its time limit are errors;
// any status is an answer.
class UpdateHttp {
 public:
  virtual ~UpdateHttp() = default;
  [[nodiscard]] virtual runtime::Task<Result<HttpAnswer>> get(HttpRequest request) = 0;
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
  // The platform releases are signed for ("linux-x86_64", "windows-x86_64"): every manifest key
  // this program looks under names an installer for it.
  std::string platform;
  std::vector<std::string> platform_keys;  // in the order they are tried
  // Each check and each download is given up after this long.
  std::chrono::milliseconds transfer_limit = kUpdateTransferLimit;
};

// The portable updater: the manifest rules, the version rule, the signature check and the tie
// between the offer and the signed release, over the platform's HTTP and installer start. `on_started` runs once the
// installer runs (the application's clean-up and the exit with code 0).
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

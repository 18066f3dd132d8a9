/*
 * Checks for updates and installs them over HTTPS, and installs only an installer whose signature
 * names the offered release. check() asks each configured endpoint in turn and turns the first
 * answer it gets into an offer through read_update_answer. download_and_install fetches the
 * installer bytes and verifies the minisign signature, then ties the trusted comment to the
 * offered version and platform. Only after all of that are the bytes handed to the starter.
 * make_signed_updater checks every setting before it builds the updater, so the coroutines can
 * rely on the settings being complete.
 */
#include "framework/minisign.hpp"
#include "framework/signed-release.hpp"
#include "framework/updater.hpp"

#include <span>

namespace quorvan::framework {
namespace {

constexpr std::string_view kManifestType = "application/json";
constexpr std::string_view kInstallerType = "application/octet-stream";

class SignedUpdater final : public Updater {
 public:
  SignedUpdater(UpdaterSettings settings, std::shared_ptr<UpdateHttp> http, std::shared_ptr<InstallerStarter> starter,
                std::function<void()> on_started)
      : settings_(std::move(settings)),
        http_(std::move(http)),
        starter_(std::move(starter)),
        on_started_(std::move(on_started)) {}

  // The endpoints in order; the first that gives an answer decides.
  runtime::Task<Result<std::optional<UpdateOffer>>> check() override {
    // This default is returned only if the loop runs zero times. Otherwise it holds the transport
    // error of the last endpoint tried.
    std::string last_error = "no update endpoint";
    for (const std::string& endpoint : settings_.endpoints) {
      // The argument moved from a named local: g++ 12 can destroy the temporaries of a co_await
      // expression twice, which is harmless only for moved-from objects.
      HttpRequest request{endpoint, std::string(kManifestType), kManifestMaxBytes, settings_.transfer_limit};
      auto answer = co_await http_->get(std::move(request));
      // Only a transport failure moves on to the next endpoint.
      if (!answer) {
        last_error = answer.error();
        continue;
      }
      // Any answer ends the search here, even a non-2xx status or a manifest that cannot be read.
      // read_update_answer decides whether that answer is an offer, no update, or an error.
      co_return read_update_answer(answer->status, answer->body, settings_.running_version, settings_.platform_keys);
    }
    co_return fail(last_error);
  }

  runtime::Task<Status> download_and_install(UpdateOffer offer) override {
    HttpRequest request{offer.entry.url, std::string(kInstallerType), kInstallerMaxBytes, settings_.transfer_limit};
    auto answer = co_await http_->get(std::move(request));
    if (!answer) co_return fail(answer.error());
    // The status is checked before the signature, so an error page is reported by its status
    // rather than as a bad signature.
    if (answer->status < 200 || answer->status > 299) {
      co_return fail("the installer download answered with status " + std::to_string(answer->status));
    }
    // The span is a view of the downloaded body, not a copy, so the body must stay alive until it
    // is moved to the starter below.
    std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(answer->body.data()),
                                         answer->body.size());
    auto comment = verify_minisign(settings_.public_key, offer.entry.signature, bytes);
    // A bad signature ends the install here, and the starter is never reached.
    if (!comment) co_return fail(comment.error());
    // A genuine installer of another release (the running one, an older one, another platform's)
    // is refused: only the offered release is ever installed.
    if (auto tied = check_release_comment(*comment, offer.version, settings_.platform); !tied) {
      co_return fail(tied.error());
    }
    // By this point the signature and the release have both been checked, so only verified bytes
    // are moved to the starter.
    auto started = co_await starter_->start(std::move(answer->body));
    if (!started) co_return fail(started.error());
    // on_started is called only after the starter reports success, and only when it was given.
    if (on_started_) on_started_();
    co_return Status{};
  }

 private:
  UpdaterSettings settings_;
  std::shared_ptr<UpdateHttp> http_;
  std::shared_ptr<InstallerStarter> starter_;
  std::function<void()> on_started_;
};

}  // namespace

Result<std::shared_ptr<Updater>> make_signed_updater(UpdaterSettings settings, std::shared_ptr<UpdateHttp> http,
                                                     std::shared_ptr<InstallerStarter> starter,
                                                     std::function<void()> on_started) {
  // Each check below returns at the first setting that fails, with that setting's reason, and no
  // updater is built.
  if (settings.endpoints.empty()) return fail("no update endpoint is configured");
  for (const std::string& endpoint : settings.endpoints) {
    if (!is_https_url(endpoint)) return fail("the update endpoint is not an https address");
  }
  if (auto key = check_minisign_public_key(settings.public_key); !key) return fail(key.error());
  if (settings.platform.empty()) return fail("no platform");
  if (settings.platform_keys.empty()) return fail("no platform key");
  if (settings.transfer_limit <= std::chrono::milliseconds::zero()) return fail("no time for a transfer");
  // A null transport or starter is refused here, so the coroutines dereference http_ and starter_
  // without a null check.
  if (!http || !starter) return fail("the updater has no transport");
  return std::shared_ptr<Updater>(
      std::make_shared<SignedUpdater>(std::move(settings), std::move(http), std::move(starter), std::move(on_started)));
}

}  // namespace quorvan::framework

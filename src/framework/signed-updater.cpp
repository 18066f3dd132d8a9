#include "framework/minisign.hpp"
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
    std::string last_error = "no update endpoint";
    for (const std::string& endpoint : settings_.endpoints) {
      // Arguments moved from named locals: g++ 12 can destroy the temporaries of a co_await
      // expression twice, which is harmless only for moved-from objects.
      std::string url = endpoint;
      std::string accept(kManifestType);
      auto answer = co_await http_->get(std::move(url), std::move(accept));
      if (!answer) {
        last_error = answer.error();
        continue;
      }
      co_return read_update_answer(answer->status, answer->body, settings_.running_version, settings_.platform_keys);
    }
    co_return fail(last_error);
  }

  runtime::Task<Status> download_and_install(UpdateOffer offer) override {
    std::string url = offer.entry.url;
    std::string accept(kInstallerType);
    auto answer = co_await http_->get(std::move(url), std::move(accept));
    if (!answer) co_return fail(answer.error());
    if (answer->status < 200 || answer->status > 299) {
      co_return fail("the installer download answered with status " + std::to_string(answer->status));
    }
    std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(answer->body.data()),
                                         answer->body.size());
    if (auto verified = verify_minisign(settings_.public_key, offer.entry.signature, bytes); !verified) {
      co_return fail(verified.error());
    }
    auto started = co_await starter_->start(std::move(answer->body));
    if (!started) co_return fail(started.error());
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
  if (settings.endpoints.empty()) return fail("no update endpoint is configured");
  for (const std::string& endpoint : settings.endpoints) {
    if (!endpoint.starts_with("https://")) return fail("the update endpoint is not an https address");
  }
  if (auto key = check_minisign_public_key(settings.public_key); !key) return fail(key.error());
  if (settings.platform_keys.empty()) return fail("no platform key");
  if (!http || !starter) return fail("the updater has no transport");
  return std::shared_ptr<Updater>(
      std::make_shared<SignedUpdater>(std::move(settings), std::move(http), std::move(starter), std::move(on_started)));
}

}  // namespace quorvan::framework

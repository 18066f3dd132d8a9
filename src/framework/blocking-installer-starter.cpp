/*
 * Wraps a blocking write-and-start callback as an InstallerStarter. Its start hands the callback
 * to a BlockingJobs worker and suspends until the job's result comes back.
 */
#include "framework/blocking-installer-starter.hpp"

#include "runtime/blocking-jobs.hpp"

#include <optional>
#include <utility>

namespace quorvan::framework {
namespace {

class BlockingInstallerStarter final : public InstallerStarter {
 public:
  explicit BlockingInstallerStarter(std::function<Status(const std::string&)> write_and_start)
      : write_and_start_(std::move(write_and_start)) {}

  // The installer's bytes are moved into the job. An empty result from the job becomes a fixed
  // failure text; otherwise the callback's Status is returned unchanged.
  runtime::Task<Status> start(std::string installer) override {
    // Named, not a temporary of the co_await expression: g++ 12 can destroy those twice.
    std::function<Status()> job = [this, installer = std::move(installer)]() -> Status {
      return write_and_start_(installer);
    };
    auto pending = jobs_.run<Status>(std::move(job));
    std::optional<Status> started = co_await std::move(pending);
    if (!started) co_return fail("the installer start was given up");
    co_return std::move(*started);
  }

 private:
  std::function<Status(const std::string&)> write_and_start_;
  runtime::BlockingJobs jobs_;
};

}  // namespace

std::shared_ptr<InstallerStarter> make_blocking_installer_starter(
    std::function<Status(const std::string& installer)> write_and_start) {
  return std::make_shared<BlockingInstallerStarter>(std::move(write_and_start));
}

}  // namespace quorvan::framework

#include "framework/app-core.hpp"

#include "config/app-config.hpp"

namespace quorvan::framework {

AppCore::AppCore(std::shared_ptr<const config::AppConfig> config, StateRegistry states, AppHooks hooks,
                 std::vector<std::unique_ptr<Plugin>> plugins, std::shared_ptr<Backend> backend,
                 unsigned worker_threads)
    : config_(std::move(config)),
      states_(std::move(states)),
      hooks_(std::move(hooks)),
      plugins_(std::move(plugins)),
      backend_(std::move(backend)),
      worker_threads_(worker_threads) {}

AppCore::~AppCore() {
  // Tasks still suspended go first (their guards may refer to managed state); then the members:
  // managed state before the runtime, whose services its I/O objects deregister from.
  if (runtime_) runtime_->destroy_suspended_tasks();
  executor_.reset();
}

void AppCore::start_runtime() {
  if (runtime_) return;
  runtime_ = std::make_unique<runtime::Runtime>(worker_threads_);
  executor_ = runtime_->executor();
}

void AppCore::stop_runtime() {
  // The executor stays valid to copy (work posted to it after the stop is dropped with the
  // context), so a late task does not crash on an empty executor.
  if (runtime_) runtime_->stop();
}

void AppCore::end_suspended_tasks() {
  if (runtime_) runtime_->destroy_suspended_tasks();
}

runtime::Executor AppCore::executor() const {
  if (!executor_) {
    std::fprintf(stderr, "the async runtime is used before the application runs\n");
    std::abort();
  }
  return *executor_;
}

void AppCore::set_emitter(std::shared_ptr<EventEmitter> emitter) {
  std::lock_guard lock(emitter_mutex_);
  emitter_ = std::move(emitter);
}

std::shared_ptr<EventEmitter> AppCore::emitter() const {
  std::lock_guard lock(emitter_mutex_);
  return emitter_;
}

}  // namespace quorvan::framework

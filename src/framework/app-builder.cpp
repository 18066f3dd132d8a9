/*
 * Collects plug-ins, state and hooks, then build moves them all into one shared AppCore,
 * initialises the plug-ins in order and prepares the backend. run drives the event loop and tears
 * everything down in a fixed order.
 */
#include "framework/app-builder.hpp"

#include "config/app-config.hpp"

namespace quorvan::framework {

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  // A null plug-in is ignored.
  if (plugin) plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  hooks_.invoke = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHook hook) {
  hooks_.window_event = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  hooks_.setup = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::worker_threads(unsigned count) {
  // A count of zero is raised to one worker.
  worker_threads_ = count == 0 ? 1 : count;
  return *this;
}

std::vector<std::string> AppBuilder::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : plugins_) names.emplace_back(p->name());
  return names;
}

Result<App> AppBuilder::build(config::AppConfig config) {
  // An earlier refusal from manage fails the build before anything is created.
  if (error_) return fail(*error_);
  if (!backend_) return fail("no platform backend");
  auto shared_config = std::make_shared<const config::AppConfig>(std::move(config));
  auto core = std::make_shared<AppCore>(shared_config, std::move(states_), std::move(hooks_), std::move(plugins_),
                                        backend_, worker_threads_);
  AppHandle handle(core);
  for (const auto& p : core->plugins()) {
    auto started = p->initialize(handle);
    if (!started) return fail(started.error());
    // A plug-in that ends the process stops the build: later plug-ins are not initialised, the
    // backend is not prepared, and run returns this code at once.
    if (started->end_process) return App(started->exit_code);
  }
  if (auto prepared = backend_->prepare(core->config()); !prepared) return fail(prepared.error());
  return App(std::move(core));
}

int App::run() {
  if (ended_with_) return *ended_with_;
  if (!core_) return 1;
  // core_ is moved out here, so a second call returns 1.
  auto core = std::move(core_);
  core->start_runtime();
  int code = core->backend().run(AppHandle(core));
  const auto& plugins = core->plugins();
  // Plug-ins shut down in the reverse of their initialisation order, while the runtime is still
  // running.
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) (*it)->shutdown();
  core->stop_runtime();
  // Readers on the event loop end with it; what they release can no longer start anything.
  if (auto* watches = core->backend().input_watches()) watches->end_all();
  core->end_suspended_tasks();
  return code;
}

}  // namespace quorvan::framework

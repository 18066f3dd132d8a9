#include "shell/update-loop.hpp"

#include "agent/agent.hpp"
#include "agent/shell.hpp"

namespace quorvan::shell {
namespace {

// Stops the agent when there is one, holding the slot across the quit line and the pause so
// that no agent start slips in between. False when the pause was cancelled.
runtime::Task<bool> stop_current_agent(UpdateLoopEnv& env) {
  auto held = co_await env.shell->lock.lock();
  if (!env.shell->agent || !*env.shell->agent) co_return true;  // never started: nothing to stop
  // Moved from a named copy: g++ 12 can destroy the temporaries of a co_await expression twice,
  // which a reference count must never see.
  std::shared_ptr<agent::Agent> current = *env.shell->agent;
  co_await env.stop_agent(std::move(current));
  const bool slept = co_await env.sleep(kAgentStopPause);
  co_return slept;
}

// One cycle. False when the program is ending.
runtime::Task<bool> update_cycle(UpdateLoopEnv& env) {
  auto updater = env.build_updater();
  if (!updater) co_return true;
  auto offer = co_await (*updater)->check();
  if (!offer || !*offer) co_return true;
  const bool stopped = co_await stop_current_agent(env);
  if (!stopped) co_return false;
  // On success the process is ending; a failure leaves the agent stopped until the next page
  // request starts one, and is dropped like every other.
  (void)co_await (*updater)->download_and_install(std::move(**offer));
  co_return true;
}

}  // namespace

runtime::Task<void> run_update_loop(UpdateLoopEnv env) {
  while (true) {
    // Not awaited inside the loop's condition: g++ 12 mishandles a co_await there.
    const bool running = co_await update_cycle(env);
    if (!running) co_return;
    const bool slept = co_await env.sleep(kUpdateInterval);
    if (!slept) co_return;
  }
}

runtime::Task<void> update_loop(framework::AppHandle app) {
  UpdateLoopEnv env;
  env.build_updater = [app]() -> Result<std::shared_ptr<framework::Updater>> {
    auto* plugin = app.plugin<framework::UpdaterPlugin>();
    if (plugin == nullptr) return fail("no updater plug-in is registered");
    return plugin->build(app);
  };
  env.shell = &app.state<agent::Shell>();
  env.stop_agent = [](std::shared_ptr<agent::Agent> agent) { return agent::stop_agent(std::move(agent)); };
  env.sleep = [](UpdateLoopEnv::Clock::duration d) { return runtime::sleep_for(d); };
  co_await run_update_loop(std::move(env));
}

}  // namespace quorvan::shell

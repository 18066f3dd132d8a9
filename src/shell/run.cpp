/*
 * Starts the desktop program: it reads the hidden flag from the command line, registers plugins,
 * managed state, the command and window handlers and the setup step on a builder, and only then
 * builds the app configuration on a separate thread. A configuration or build failure prints to
 * stderr and exits with 101; otherwise the app's own run result is returned.
 */
#include "shell/run.hpp"

#include "agent/shell.hpp"
#include "config/app-config.hpp"
#include "framework/app-builder.hpp"
#include "framework/autostart.hpp"
#include "framework/dialogs.hpp"
#include "framework/notifications.hpp"
#include "framework/single-instance.hpp"
#include "framework/updater.hpp"
#include "platform/os-error.hpp"
#include "shell/agent-events.hpp"
#include "shell/chat-toasts.hpp"
#include "shell/invoke-handler.hpp"
#include "shell/pending-chat.hpp"
#include "shell/second-instance.hpp"
#include "shell/setup-app.hpp"
#include "shell/start-hidden.hpp"
#include "shell/window-events.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvan::shell {
namespace {

constexpr int kFatal = 101;
// 8 MiB of stack for the configuration thread.
constexpr std::size_t kConfigStack = std::size_t{8} * 1024 * 1024;

struct ConfigJob {
  // Starts as a failure, and build_config always overwrites it before the thread ends.
  Result<config::AppConfig> result = fail("not built");
};

// Every exception is caught and stored, so none escapes the thread's entry function.
void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->result = config::build_app_config(config::embedded_page());
  } catch (const std::exception& e) {
    job->result = fail(e.what());
  } catch (...) {
    job->result = fail("unknown failure");
  }
  return nullptr;
}

// The configuration is built on a thread of its own with a large stack, and waited for. nullopt
// when that thread cannot be created.
std::optional<Result<config::AppConfig>> build_config_on_own_thread() {
  ConfigJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigStack);
  pthread_t thread;
  // The job lives on this stack frame, which is valid because the join below waits before it is
  // read.
  int err = pthread_create(&thread, &attributes, build_config, &job);
  pthread_attr_destroy(&attributes);
  if (err != 0) {
    std::fprintf(stderr, "cannot create the configuration thread: %s\n", platform::os_error_text(err).c_str());
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  const bool hidden = start_hidden(args);

  framework::AppBuilder builder(framework::default_backend());
  builder.plugin(framework::make_single_instance_plugin(on_second_instance))
      .plugin(framework::make_dialogs_plugin())
      .plugin(framework::make_notifications_plugin())
      .plugin(framework::make_autostart_plugin({"--hidden"}))
      .plugin(framework::make_updater_plugin());
  // A refused value also fails build(), which reports it.
  (void)builder.manage<PendingChat>();
  (void)builder.manage<ChatToasts>();
  (void)builder.manage<agent::Shell>(shell_agent_launch());
  builder.invoke_handler(invoke_handler)
      .on_window_event(handle_window_event)
      .setup([hidden](const framework::AppHandle& app) { return setup_app(app, hidden); });

  auto built = build_config_on_own_thread();
  // The thread error has already been printed, so only the exit code remains.
  if (!built) return kFatal;
  auto& config = *built;
  if (!config) {
    std::fprintf(stderr, "the generated configuration failed during creation: %s\n", config.error().c_str());
    return kFatal;
  }

  // The configuration is moved into the build, after every plugin, managed value and handler was
  // registered.
  auto app = builder.build(std::move(*config));
  if (!app) {
    std::fprintf(stderr, "error while running Quorvan Desktop: %s\n", app.error().c_str());
    return kFatal;
  }
  // The exit code is whatever the app's run returns.
  return app->run();
}

}  // namespace quorvan::shell

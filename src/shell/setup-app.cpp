#include "shell/setup-app.hpp"

#include "agent/ensure-agent.hpp"
#include "framework/autostart.hpp"
#include "framework/config-view.hpp"
#include "shell/main-window.hpp"
#include "shell/power-loop.hpp"
#include "shell/tray-actions.hpp"
#include "shell/update-loop.hpp"
#include "settings/notify-settings.hpp"
#include "platform/replace-file.hpp"

#include <filesystem>
#include <system_error>

namespace quorvan::shell {
namespace {

// Replaces any file of that name with the single byte "1"; false when it could not be written.
bool write_marker(const std::filesystem::path& file) { return platform::replace_file(file, "1").has_value(); }

// Turns start at login on the first time the shell runs for this user; once the marker exists it
// never touches start at login again, so a user who switched it off keeps it off. Nothing here
// fails the setup.
void apply_autostart_default(const framework::AppHandle& app) {
  auto folder = app.app_local_data_dir();
  if (!folder) return;
  const auto marker = *folder / kAutostartMarker;
  // Any lookup failure, not only "not found", counts as absent.
  std::error_code lookup;
  if (std::filesystem::exists(marker, lookup)) return;
  auto* autostart = app.plugin<framework::AutostartPlugin>();
  if (autostart == nullptr) return;
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  if (!autostart->enable()) return;  // no marker: the next start tries again
  // Without the marker the next start applies the default again, which is harmless.
  (void)write_marker(marker);
}

runtime::Task<void> program_power_loop(framework::AppHandle app) {
  auto env = make_power_loop_env([app]() { return agent::ensure_agent(app, app.state<agent::Shell>(), false); });
  co_await power_loop(std::move(env));
}

}  // namespace

BackgroundTasks program_background_tasks() { return {program_power_loop, update_loop}; }

Status setup_app(const framework::AppHandle& app, bool start_hidden) {
  return setup_app(app, start_hidden, program_background_tasks());
}

Status setup_app(const framework::AppHandle& app, bool start_hidden, const BackgroundTasks& tasks) {
  apply_autostart_default(app);
  // What a save of the notification settings cut short by a crash left behind goes now, on the
  // thread where the page's saves run, so no save is under way.
  if (auto settings = settings::notify_settings_path(app.app_local_data_dir())) {
    settings::remove_stale_notify_temporaries(*settings);
  }

  framework::TrayIconSpec icon = tray_tooltip(framework::TrayIconSpec{});
  icon.menu = tray_menu_items();
  icon.menu_on_left_click = false;
  icon.on_menu = handle_tray_menu;
  icon.on_event = handle_tray_click;
  icon.icon = framework::window_icon(app.config());
  if (auto added = app.tray().add_icon(app, std::move(icon)); !added) return added;

  if (tasks.power_loop) runtime::spawn(app.executor(), tasks.power_loop(app));
  if (tasks.update_loop) runtime::spawn(app.executor(), tasks.update_loop(app));

  if (!start_hidden) show_main_window(app);
  return {};
}

}  // namespace quorvan::shell

#include "shell/tray-actions.hpp"

#include "agent/ensure-agent.hpp"
#include "shell/main-window.hpp"

namespace quorvan::shell {

std::vector<framework::TrayMenuItem> tray_menu_items() {
  return {{"open", "Open Quorvan"}, {"sync", "Sync now"}, {"quit", "Quit"}};
}

framework::TrayIconSpec tray_tooltip(framework::TrayIconSpec builder) {
  builder.tooltip = "Quorvan";
  return builder;
}

void handle_tray_click(const framework::AppHandle& app, const framework::TrayIconEvent& event) {
  // A double click also delivers its clicks one by one; the double click itself means nothing.
  if (event.kind == framework::TrayEventKind::Click && event.button == framework::MouseButton::Left &&
      event.state == framework::MouseButtonState::Up) {
    show_main_window(app);
  }
}

void handle_tray_menu(const framework::AppHandle& app, const std::string& item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "sync") {
    runtime::spawn(app.executor(), tray_sync_task(app));
  } else if (item_id == "quit") {
    runtime::spawn(app.executor(), tray_quit_task(app));
  }
}

runtime::Task<void> tray_sync_task(framework::AppHandle app) {
  auto* shell = app.try_state<agent::Shell>();
  if (shell == nullptr) co_return;
  auto ensured = co_await agent::ensure_agent(app, *shell, false);
  if (!ensured) co_return;
  std::string command = "sync";
  nlohmann::json args = {{"manual", true}};
  // The tray shows no outcome: the agent reports the sync through its own events.
  (void)co_await agent::send_agent_request(std::move(*ensured), std::move(command), std::move(args));
}

runtime::Task<void> tray_quit_task(framework::AppHandle app, QuitPause pause) {
  if (auto* shell = app.try_state<agent::Shell>()) {
    auto held = co_await shell->lock.lock();
    // Requests still waiting fail as the agent ends; none of them may start another one.
    shell->quitting = true;
    if (shell->agent) {
      co_await agent::stop_agent(*shell->agent);
      // Cut short or not, the quit goes on.
      (void)co_await pause(kQuitPause);
    }
  }
  app.exit(0);
}

}  // namespace quorvan::shell

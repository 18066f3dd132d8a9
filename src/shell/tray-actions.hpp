#pragma once
// What the tray icon and its menu do: a released left click or "Open Quorvan" brings the window
// forward, "Sync now" asks the agent for a manual sync, "Quit" stops the agent and exits.
#include "framework/app-handle.hpp"
#include "framework/tray.hpp"
#include "runtime/runtime.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::shell {

// The menu, in order: ids "open", "sync", "quit".
std::vector<framework::TrayMenuItem> tray_menu_items();

// The icon builder with its tooltip, "Quorvan", set.
framework::TrayIconSpec tray_tooltip(framework::TrayIconSpec builder);

// UI thread. Only the release of a left click shows the window; every other icon event is ignored.
void handle_tray_click(const framework::AppHandle& app, const framework::TrayIconEvent& event);

// UI thread. "open" shows the window; "sync" and "quit" start their tasks; other ids do nothing.
void handle_tray_menu(const framework::AppHandle& app, const std::string& item_id);

// Ensures an agent (never forcing a restart, so an agent that has ended stays the one asked) and
// sends it `sync` {"manual": true}; every outcome is dropped.
runtime::Task<void> tray_sync_task(framework::AppHandle app);

// How long "Quit" waits after the quit line for the agent to end, holding the slot so that no
// agent can be started meanwhile.
inline constexpr std::chrono::seconds kQuitPause{2};

// The wait, replaceable in tests; false (cancelled) still exits.
using QuitPause = std::function<runtime::Task<bool>(std::chrono::steady_clock::duration)>;

// Locks the agent slot; when an agent was ever started, writes it the quit line and waits
// kQuitPause still holding the slot; then exits the application with code 0.
runtime::Task<void> tray_quit_task(framework::AppHandle app, QuitPause pause = runtime::sleep_for);

}  // namespace quorvan::shell

/*
 * Builds the Windows updater from three parts, settings, a WinHTTP client and an installer
 * starter, and hands them to make_signed_updater.
 */
#include "framework/win32/windows-updater.hpp"

#include "framework/update-keys.hpp"
#include "framework/win32/installer-start.hpp"
#include "framework/win32/updater-http.hpp"
#include "platform/child-process.hpp"

namespace quorvan::framework {

Result<std::shared_ptr<Updater>> make_windows_updater(WindowsUpdaterInputs inputs, std::function<void()> on_started) {
  const auto folder = platform::own_executable_dir();
  UpdaterSettings settings;
  settings.endpoints = std::move(inputs.endpoints);
  settings.public_key = std::move(inputs.public_key);
  settings.running_version = std::move(inputs.running_version);
  settings.platform = kWindowsX86_64;
  // The install kind is read from the executable's folder; with no folder, std::nullopt is passed
  // in its place.
  settings.platform_keys = update_platform_keys(kWindowsX86_64, folder ? read_install_kind(*folder) : std::nullopt);

  // With version_text "1.2.0", the user agent is "quorvan-desktop/1.2.0 (updater;
  // windows-x86_64)".
  auto http = make_winhttp_http(
      {"quorvan-desktop/" + inputs.version_text + " (updater; windows-x86_64)", std::move(inputs.ca_file)});
  WindowsInstallerStartOptions start;
  start.temp_root = windows_temp_root();
  start.restart_args = own_windows_arguments();
  auto starter = make_windows_installer_starter(std::move(start));
  return make_signed_updater(std::move(settings), std::move(http), std::move(starter), std::move(on_started));
}

}  // namespace quorvan::framework

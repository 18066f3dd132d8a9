#pragma once
// Starting a downloaded NSIS setup program on Windows: written into a new folder of its own in
// the user's temporary folder and started with CreateProcessW, detached, in passive mode, with
// the arguments to start the program again with.
#include "framework/updater.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::framework {

struct WindowsInstallerStartOptions {
  // Where the installer's own folder is made (its parent).
  std::filesystem::path temp_root;
  // The arguments of the running process (without the program name), UTF-8.
  std::vector<std::string> restart_args;
};

// The setup program's whole command line: the quoted program, "/P" (passive: progress only, no
// questions, closes itself and starts the program again), then " -- " and the restart arguments
// quoted so that the restarted program's C runtime splits them back exactly.
std::wstring installer_command_line(const std::filesystem::path& installer,
                                    const std::vector<std::string>& restart_args);

// Writes `installer` as <temp_root>\quorvan-update-<random>\quorvan-desktop-setup.exe (created
// exclusively) and starts it. The installer's path, or an error.
[[nodiscard]] Result<std::filesystem::path> write_and_start_windows_installer(
    const WindowsInstallerStartOptions& options, const std::string& installer);

std::shared_ptr<InstallerStarter> make_windows_installer_starter(WindowsInstallerStartOptions options);

// The running process's arguments after the program name, as the C runtime splits them.
std::vector<std::string> own_windows_arguments();

// The user's temporary folder (GetTempPathW).
std::filesystem::path windows_temp_root();

}  // namespace quorvan::framework

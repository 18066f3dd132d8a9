#pragma once
// Starting a downloaded NSIS setup program on Windows: written into a new folder of its own in
// the user's temporary folder and started with CreateProcessW, detached, in passive mode. The
// arguments to start the program again with go into a file beside it, never onto its command
// line, where NSIS itself would read /S, /NCRC and /D= among them.
#include "framework/updater.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::framework {

struct WindowsInstallerStartOptions {
  // Where the installer's own folder is made (its parent).
  std::filesystem::path temp_root;
  // The arguments of the running process (without the program name), UTF-8.
  std::vector<std::string> restart_args;
};

// The file beside the setup program that holds the restart arguments.
inline constexpr std::wstring_view kRestartArgumentsName = L"restart-arguments";

// The setup program's whole command line: the quoted program and "/P" (passive: progress only,
// no questions, closes itself and starts the program again).
std::wstring installer_command_line(const std::filesystem::path& installer);

// The restart arguments file's text (UTF-16LE, no byte order mark): the arguments quoted so that
// the restarted program's C runtime splits them back exactly; the setup program appends it to
// the program's quoted name.
std::wstring restart_arguments_text(const std::vector<std::string>& restart_args);

// Writes `installer` as <temp_root>\quorvan-update-<random>\quorvan-desktop-setup.exe and the
// restart arguments beside it (both created exclusively) and starts it. The installer's path, or
// an error.
[[nodiscard]] Result<std::filesystem::path> write_and_start_windows_installer(
    const WindowsInstallerStartOptions& options, const std::string& installer);

std::shared_ptr<InstallerStarter> make_windows_installer_starter(WindowsInstallerStartOptions options);

// The running process's arguments after the program name, as the C runtime splits them.
std::vector<std::string> own_windows_arguments();

// The user's temporary folder (GetTempPathW).
std::filesystem::path windows_temp_root();

}  // namespace quorvan::framework

#pragma once
// Starting a downloaded installer on Linux: the file is written into a new folder that only the
// user can read, as one executable file, and started directly (no shell), detached in a session
// of its own, in passive mode, with the arguments to start the program again with.
#include "framework/updater.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::framework {

struct InstallerStartOptions {
  // Where the private folder is made (its parent).
  std::filesystem::path temp_root;
  // The arguments of the running process (without the program name).
  std::vector<std::string> restart_args;
  // The process the installer waits for before it starts the program again.
  int wait_pid = 0;
};

// The installer's command line: passive mode, the process to wait for, leave no installer file
// behind, then "--" and the arguments the program is started again with.
std::vector<std::string> installer_arguments(const InstallerStartOptions& options);

// Writes `installer` as <temp_root>/quorvan-update-XXXXXX/quorvan-desktop-setup.run (folder
// 0700, file 0700, created exclusively) and starts it. The installer's path, or an error.
[[nodiscard]] Result<std::filesystem::path> write_and_start_installer(const InstallerStartOptions& options,
                                                                      const std::string& installer);

std::shared_ptr<InstallerStarter> make_installer_starter(InstallerStartOptions options);

// The running process's arguments after the program name, as the kernel holds them.
std::vector<std::string> own_process_arguments();

// $XDG_RUNTIME_DIR when it is an absolute path, else $TMPDIR when absolute, else /tmp.
std::filesystem::path private_temp_root();

}  // namespace quorvan::framework

#pragma once
// An installer start that writes and starts the installer with blocking system calls, run on a
// worker of its own so that neither the UI thread nor a coroutine ever waits on the disk.
#include "framework/updater.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quorvan::framework {

// `write_and_start` runs on the worker with the installer's bytes; its error text is the start's.
std::shared_ptr<InstallerStarter> make_blocking_installer_starter(
    std::function<Status(const std::string& installer)> write_and_start);

}  // namespace quorvan::framework

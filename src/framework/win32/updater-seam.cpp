// The self-update on Windows is not in this build yet: the update loop is told that updates are
// not available and stays idle. The Windows updater plug-in (WinHTTP, the NSIS installer started
// in passive mode, the keys "windows-x86_64-nsis" then "windows-x86_64") takes this file's place.
#include "framework/updater.hpp"

namespace quorvan::framework {

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<NullUpdater>(); }

}  // namespace quorvan::framework

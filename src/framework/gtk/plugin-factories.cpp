// The platform plug-ins that have no Linux implementation yet; each factory moves to its own
// implementation when that arrives.
#include "framework/updater.hpp"

namespace quorvan::framework {

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<NullUpdater>(); }

}  // namespace quorvan::framework

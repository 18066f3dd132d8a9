#include "framework/plugin.hpp"

#include "framework/app-handle.hpp"

namespace quorvan::framework {

Result<PluginStart> Plugin::initialize(AppHandle) { return PluginStart{}; }

}  // namespace quorvan::framework

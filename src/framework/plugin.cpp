#include "framework/plugin.hpp"

#include "framework/app-handle.hpp"

namespace quorvan::framework {

// Plug-ins take the handle by value so that they can keep it; this default keeps nothing.
Result<PluginStart> Plugin::initialize(AppHandle) {  // NOLINT(performance-unnecessary-value-param)
  return PluginStart{};
}

}  // namespace quorvan::framework

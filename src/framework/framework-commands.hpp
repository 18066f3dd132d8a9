#pragma once
// The framework's own page commands ("event|listen", "dialog|open", "app|version", ...). The
// permission check has already passed when one of them runs.
#include "framework/invocation.hpp"

namespace quorvan::framework {

class AppHandle;
class PageBridge;

// Runs the command on the UI thread; its answer may come later. Returns false when the framework
// has no command of that name.
bool run_framework_command(const AppHandle& app, PageBridge& bridge, Invocation& call);

}  // namespace quorvan::framework

#pragma once
// The update check, started by the setup hook after the power loop.
#include "framework/app-handle.hpp"
#include "runtime/runtime.hpp"

namespace quorvan::shell {

// Returns at once for now: the signed update check is not part of this build yet.
runtime::Task<void> update_loop(framework::AppHandle app);

}  // namespace quorvan::shell

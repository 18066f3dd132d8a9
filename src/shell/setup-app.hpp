#pragma once
// The setup hook: runs once on the main thread when the loop is ready and "main" exists, invisible.
#include "framework/app-handle.hpp"

namespace quorvan::shell {

Status setup_app(framework::AppHandle app, bool start_hidden);

}  // namespace quorvan::shell

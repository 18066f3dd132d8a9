#pragma once
// The dispatcher of the shell's own page commands.
#include "framework/app-handle.hpp"
#include "framework/invocation.hpp"

namespace quorvan::shell {

// False when the command is not one of the shell's; the framework then answers it.
bool invoke_handler(framework::AppHandle app, framework::Invocation& invocation);

}  // namespace quorvan::shell

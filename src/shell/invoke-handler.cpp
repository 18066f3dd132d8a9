#include "shell/invoke-handler.hpp"

namespace quorvan::shell {

bool invoke_handler(framework::AppHandle, framework::Invocation&) { return false; }

}  // namespace quorvan::shell

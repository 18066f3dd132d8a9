#include "shell/update-loop.hpp"

namespace quorvan::shell {

runtime::Task<void> update_loop(framework::AppHandle) { co_return; }

}  // namespace quorvan::shell

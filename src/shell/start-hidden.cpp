/*
 * Finds whether any argument equals "--hidden" exactly, wherever it stands and however often.
 */
#include "shell/start-hidden.hpp"

#include <algorithm>

namespace quorvan::shell {

bool start_hidden(std::span<const std::string_view> args) {
  return std::ranges::find(args, std::string_view("--hidden")) != args.end();
}

}  // namespace quorvan::shell

#pragma once
// Whether this start keeps the window hidden: some argument, the program's own path included,
// is exactly "--hidden". Arguments are bytes; one that is not UTF-8 simply never matches.
#include <span>
#include <string_view>

namespace quorvan::shell {

bool start_hidden(std::span<const std::string_view> args);

}  // namespace quorvan::shell

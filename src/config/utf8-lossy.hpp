#pragma once
#include <string>
#include <string_view>

namespace quorvan::config {

// The bytes as valid UTF-8: each maximal invalid subsequence becomes one U+FFFD, the way
// browsers decode text.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace quorvan::config

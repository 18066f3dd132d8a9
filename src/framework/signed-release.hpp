#pragma once
// The release an installer's signature names. The release scripts sign, along with each
// installer, the trusted comment "quorvan-desktop <version> <platform>"; the updater installs an
// installer only when that names exactly the release it was offered, so a manifest cannot pass
// off a genuine installer of another version (an older one, the running one) or platform.
#include "support/result.hpp"

#include <string>
#include <string_view>

namespace quorvan::framework {

// The trusted comment of the release `version` (without leading "v"s) for `platform`.
std::string release_comment(std::string_view version, std::string_view platform);

// Whether `comment`, a verified trusted comment, names the offered release; why not otherwise.
[[nodiscard]] Status check_release_comment(std::string_view comment, std::string_view version,
                                           std::string_view platform);

}  // namespace quorvan::framework

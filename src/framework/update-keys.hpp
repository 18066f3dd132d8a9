#pragma once
// The platform keys an update manifest is searched under. Each platform supplies its base key
// and the kind of installer the running program was installed with; the rule is the same on all.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::framework {

inline constexpr std::string_view kLinuxX86_64 = "linux-x86_64";
inline constexpr std::string_view kWindowsX86_64 = "windows-x86_64";

// "<base>-<kind>" then "<base>", tried in this order; with no kind (a program run from a build
// tree, say), only "<base>". Kinds on Windows are "nsis" and "msi"; on Linux, the self-extracting
// installer's "run".
std::vector<std::string> update_platform_keys(std::string_view base, const std::optional<std::string>& kind);

}  // namespace quorvan::framework

#pragma once
// The platform keys an update manifest is searched under. Each platform supplies its base key
// and the kind of installer the running program was installed with; the rule is the same on all.
#include <filesystem>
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

// The file the installer writes beside the program it installs, naming its kind.
inline constexpr std::string_view kInstallKindFile = "install-kind";

// The installer kind recorded in `folder`: the first word of its install-kind file when it is
// made of [a-z0-9] only; none when the file is missing or holds anything else (a program run
// from a build tree, say).
std::optional<std::string> read_install_kind(const std::filesystem::path& folder);

}  // namespace quorvan::framework

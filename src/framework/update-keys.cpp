/*
 * Works out the manifest keys for this installation, and reads the installer kind that the
 * installer recorded beside the program.
 */
#include "framework/update-keys.hpp"

#include <fstream>

namespace quorvan::framework {

std::vector<std::string> update_platform_keys(std::string_view base, const std::optional<std::string>& kind) {
  std::vector<std::string> keys;
  // For example, base "linux-x86_64" and kind "run" give ["linux-x86_64-run", "linux-x86_64"]. An
  // empty kind is treated like no kind.
  if (kind && !kind->empty()) keys.push_back(std::string(base) + "-" + *kind);
  keys.emplace_back(base);
  return keys;
}

std::optional<std::string> read_install_kind(const std::filesystem::path& folder) {
  std::ifstream in(folder / std::string(kInstallKindFile));
  std::string kind;
  // A missing or unreadable file, or one with no word in it, fails this read. Otherwise only the
  // first whitespace-separated word is taken.
  if (!(in >> kind)) return std::nullopt;
  for (char c : kind) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  return kind;
}

}  // namespace quorvan::framework

#pragma once
// Semantic versions (major.minor.patch[-pre][+build]): the running version and the update rule.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvan::support {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers, in order
  std::vector<std::string> build;  // dot-separated build metadata identifiers, in order

  // Precedence: numbers, then pre-release (a release ranks above its pre-releases), and build
  // metadata only as a final tie-breaker so that the order stays total.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// Strict form: no leading zeros in numbers or numeric pre-release identifiers, identifiers of
// [0-9A-Za-z-] and never empty, numbers that fit in 64 bits. No leading "v" and no white space.
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

std::string to_string(const SemVer& version);

}  // namespace quorvan::support

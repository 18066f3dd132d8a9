/*
 * Parses, orders and prints semantic versions. parse_semver cuts the build metadata off at the
 * first '+', then cuts the pre-release off at the first '-' of what remains, and reads the rest as
 * three decimal numbers. operator<=> compares the numbers first, then the pre-release lists and
 * then the build lists, both through compare_lists and compare_identifier. to_string joins the
 * parts back together with the same separators.
 */
#include "support/semver.hpp"

#include <algorithm>
#include <charconv>

namespace quorvan::support {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty or non-digit text is rejected first, then a leading zero as in "01"; after that from_chars
// can fail only on overflow, so 18446744073709551616 (2^64) is reported as too large.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return fail("invalid semantic version: " + std::string(what) + " is not a number");
  if (s.size() > 1 && s[0] == '0') {
    return fail("invalid semantic version: " + std::string(what) + " has a leading zero");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) {
    return fail("invalid semantic version: " + std::string(what) + " is too large");
  }
  return value;
}

// Splits on dots, and every part must be non-empty, so "alpha..1" or a trailing dot fails.
// numeric_rules forbids leading zeros only in all-digit parts: "rc.01" fails and "rc.0a" passes.
Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_rules, std::string_view what) {
  std::vector<std::string> out;
  while (true) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (!is_identifier(part)) {
      return fail("invalid semantic version: empty or invalid " + std::string(what) + " identifier");
    }
    if (numeric_rules && is_digits(part) && part.size() > 1 && part[0] == '0') {
      return fail("invalid semantic version: " + std::string(what) + " identifier has a leading zero");
    }
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Numeric identifiers compare numerically and rank below alphanumeric ones; the strict parse
// guarantees no leading zeros, so a longer numeric identifier is the larger one.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Equal-length digit strings compare bytewise, which matches numeric order: "9" < "10" by
    // length and "12" < "13" by bytes.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list is a prefix of the other, the longer one ranks higher: alpha < alpha.1.
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

}  // namespace

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release is greater, so 1.0.0-rc.1 < 1.0.0.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  return compare_lists(a.build, b.build);
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  auto plus = core.find('+');
  std::string_view build;
  if (plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    auto ids = parse_identifiers(build, false, "build");
    if (!ids) return fail(ids.error());
    v.build = std::move(*ids);
  }
  // The dash is searched for only after the build part is cut off, so a '-' in build metadata
  // (1.2.3+x-y) never starts a pre-release. Because the first dash is used, 1.2.3-a-b has the
  // single identifier "a-b".
  auto dash = core.find('-');
  if (dash != std::string_view::npos) {
    auto ids = parse_identifiers(core.substr(dash + 1), true, "pre-release");
    if (!ids) return fail(ids.error());
    v.pre = std::move(*ids);
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return fail("invalid semantic version: expected major.minor.patch");
    }
    auto n = parse_number(core.substr(0, dot), names[i]);
    if (!n) return fail(n.error());
    *fields[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::string to_string(const SemVer& v) {
  std::string out = std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  if (!v.pre.empty()) out += '-' + join(v.pre);
  if (!v.build.empty()) out += '+' + join(v.build);
  return out;
}

}  // namespace quorvan::support

// Feeds arbitrary version texts (such as an update offer's version) to the semantic version
// reader. The input holds up to three texts separated by line feeds. What must hold for any text:
// it is accepted exactly when the grammar of semantic versions (the reference expression from
// semver.org) matches it and its three numbers fit in 64 bits, and an accepted text is written
// back byte for byte. For the accepted versions, the order is total: antisymmetric, transitive,
// and equal only for the same text.
#include "support/semver.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorvan::support::SemVer;

void check(bool condition) {
  if (!condition) std::abort();
}

// The regular expression semver.org publishes for the grammar, numbers unbounded.
const std::regex& grammar() {
  static const std::regex expression(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)",
      std::regex::ECMAScript | std::regex::optimize);
  return expression;
}

bool fits(const std::string& digits) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc{} && end == digits.data() + digits.size();
}

// nullopt when the reference cannot judge the text in reasonable time (the standard library's
// matcher recurses per character).
std::optional<bool> reference_accepts(const std::string& text) {
  if (text.size() > 200) return std::nullopt;
  // "$" in ECMAScript also matches before a line end, which the input never holds here.
  std::smatch match;
  if (!std::regex_match(text, match, grammar())) return false;
  return fits(match[1].str()) && fits(match[2].str()) && fits(match[3].str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<SemVer> versions;
  std::vector<std::string> texts;
  for (int i = 0; i < 3 && !input.empty(); ++i) {
    const auto end = input.find('\n');
    const std::string text(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    const auto parsed = quorvan::support::parse_semver(text);
    if (const auto expected = reference_accepts(text)) check(parsed.has_value() == *expected);
    if (!parsed) {
      check(!parsed.error().empty());
      continue;
    }
    check(quorvan::support::to_string(*parsed) == text);
    versions.push_back(*parsed);
    texts.push_back(text);
  }

  for (std::size_t a = 0; a < versions.size(); ++a) {
    for (std::size_t b = 0; b < versions.size(); ++b) {
      const auto ab = versions[a] <=> versions[b];
      const auto ba = versions[b] <=> versions[a];
      check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
      check((ab == 0) == (texts[a] == texts[b]));
      for (std::size_t c = 0; c < versions.size(); ++c) {
        if (ab <= 0 && (versions[b] <=> versions[c]) <= 0) check((versions[a] <=> versions[c]) <= 0);
      }
    }
  }
  return 0;
}

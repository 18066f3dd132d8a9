/*
 * Tests semantic versions: parse_semver reads major.minor.patch with optional pre-release and
 * build parts and returns either a version or an error message. to_string prints a parsed version
 * back unchanged, and the comparison operators order versions by precedence.
 */
#include "support/semver.hpp"

#include <gtest/gtest.h>

namespace quorvan::support {
namespace {

TEST(SemVer, ParsesAndPrintsBackTheSameText) {
  // The largest part accepted is the unsigned 64-bit maximum; one more is refused below.
  for (const char* text :
       {"0.2.65", "1.0.0-alpha.1", "1.0.0+build.7", "10.20.30-rc.1+sha.5114f85", "18446744073709551615.0.0"}) {
    auto v = parse_semver(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    EXPECT_EQ(to_string(*v), text);
  }
  auto v = parse_semver("0.2.65");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 65u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_TRUE(v->build.empty());
}

TEST(SemVer, RefusesMalformedText) {
  // Refused are missing or extra parts, a prefix, leading zeros in numbers, empty identifiers, an
  // underscore, surrounding spaces and signs.
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-01",
        "1.2.3-a_b", " 1.2.3", "1.2.3 ", "1.-2.3", "18446744073709551616.0.0", "1.2.x", "1..3"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
  // Build metadata may have leading zeros; pre-release numbers may not.
  EXPECT_TRUE(parse_semver("1.2.3+001"));
}

// Within a pre-release, numeric identifiers compare by value (beta.2 before beta.11) and others
// compare by text. A numeric identifier comes before a text one (alpha.1 before alpha.beta), a
// shorter list comes before its extensions, and any pre-release comes before the release.
TEST(SemVer, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ladder[] = {"0.2.64",      "0.2.65-alpha",  "0.2.65-alpha.1", "0.2.65-alpha.beta",
                          "0.2.65-beta", "0.2.65-beta.2", "0.2.65-beta.11", "0.2.65-rc.1",
                          "0.2.65",      "0.2.66",        "0.3.0",          "1.0.0",
                          "2.0.0",       "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ladder); ++i) {
    auto a = parse_semver(ladder[i]);
    auto b = parse_semver(ladder[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b) << ladder[i] << " < " << ladder[i + 1];
    EXPECT_GT(*b, *a);
  }
  // Build metadata only breaks ties.
  EXPECT_LT(*parse_semver("1.0.0"), *parse_semver("1.0.0+1"));
  // Build metadata never outweighs the patch number: 1.0.0+1 stays below 1.0.1.
  EXPECT_LT(*parse_semver("1.0.0+1"), *parse_semver("1.0.1"));
  EXPECT_EQ(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+a"));
}

}  // namespace
}  // namespace quorvan::support

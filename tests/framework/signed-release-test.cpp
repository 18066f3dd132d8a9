// The release an installer's signature names must be exactly the offered one.
#include "framework/signed-release.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvan::framework {
namespace {

// Each case checks one trusted comment against the offered version 1.3.0-rc.1+7 and platform
// linux-x86_64. The version must match character for character, so 1.3.0, 1.3.0-rc.1 and a leading
// v all fail, and the message names the version the signature carries.
TEST(SignedRelease, OnlyTheOfferedVersionAndPlatform) {
  struct Case {
    const char* comment;
    const char* error;  // nullptr: the offered release
  };
  // Offered: 1.3.0-rc.1+7 for linux-x86_64.
  const std::vector<Case> cases = {
      {"quorvan-desktop 1.3.0-rc.1+7 linux-x86_64", nullptr},
      {"quorvan-desktop 1.2.9 linux-x86_64", "the installer is signed as version 1.2.9, not the offered 1.3.0-rc.1+7"},
      {"quorvan-desktop 1.3.0 linux-x86_64", "the installer is signed as version 1.3.0, not the offered 1.3.0-rc.1+7"},
      {"quorvan-desktop 1.3.0-rc.1 linux-x86_64",
       "the installer is signed as version 1.3.0-rc.1, not the offered 1.3.0-rc.1+7"},
      {"quorvan-desktop v1.3.0-rc.1+7 linux-x86_64",
       "the installer is signed as version v1.3.0-rc.1+7, not the offered 1.3.0-rc.1+7"},
      {"quorvan-desktop 1.3.0-rc.1+7 windows-x86_64",
       "the installer is signed for windows-x86_64, not for linux-x86_64"},
      {"quorvan-desktop 1.3.0-rc.1+7 linux-x86_64-run",
       "the installer is signed for linux-x86_64-run, not for linux-x86_64"},
      {"timestamp:1765000000\tfile:quorvan-desktop-1.3.0-rc.1+7-linux-x86_64.run\thashed",
       "the installer's signature does not name a release"},
      {"", "the installer's signature does not name a release"},
      {"other-product 1.3.0-rc.1+7 linux-x86_64", "the installer's signature does not name a release"},
      {"quorvan-desktop  1.3.0-rc.1+7 linux-x86_64", "the installer's signature does not name a release"},
      {"quorvan-desktop 1.3.0-rc.1+7 linux-x86_64 ", "the installer's signature does not name a release"},
      {"quorvan-desktop 1.3.0-rc.1+7 linux-x86_64 extra", "the installer's signature does not name a release"},
  };
  // Besides the exact three-word form, the cases cover comments that name no release at all:
  // another product, minisign's own timestamp comment, an empty string, a double space, a trailing
  // space and a fourth word.
  for (const Case& c : cases) {
    // SCOPED_TRACE labels any failure with the comment under test, because all cases share this
    // one loop.
    SCOPED_TRACE(c.comment);
    Status tied = check_release_comment(c.comment, "1.3.0-rc.1+7", "linux-x86_64");
    if (c.error == nullptr) {
      // On an unexpected rejection, the streamed error tells which check refused it.
      EXPECT_TRUE(tied.has_value()) << tied.error();
    } else {
      // ASSERT_FALSE returns from the whole test, so error() is read only from a failed result;
      // the cases after it are then skipped.
      ASSERT_FALSE(tied.has_value());
      EXPECT_EQ(tied.error(), c.error);
    }
  }
}

// What the release scripts sign: scripts/release.sh and scripts/windows/package.sh pass exactly this.
TEST(SignedRelease, TheCommentTheReleaseScriptsSign) {
  // The signed comment is the product, the version and the platform, joined by single spaces.
  EXPECT_EQ(release_comment("0.90.1", "linux-x86_64"), "quorvan-desktop 0.90.1 linux-x86_64");
  // This is a round trip: what release_comment builds for a Windows release candidate must pass
  // check_release_comment for the same version and platform.
  EXPECT_TRUE(check_release_comment(release_comment("1.0.1-rc.1", "windows-x86_64"), "1.0.1-rc.1", "windows-x86_64"));
}

}  // namespace
}  // namespace quorvan::framework

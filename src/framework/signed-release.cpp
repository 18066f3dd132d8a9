/*
 * Builds the trusted comment that names a release, and checks a verified comment against the
 * release that was offered. The comment must be exactly three words joined by single spaces: the
 * product, the version and the platform. When the comment does not match, the text of the error
 * says which word differs.
 */
#include "framework/signed-release.hpp"

#include <vector>

namespace quorvan::framework {
namespace {

constexpr std::string_view kProduct = "quorvan-desktop";

// Split at single spaces; an empty word (two spaces, one at an end) is kept and so never matches.
std::vector<std::string_view> words_of(std::string_view text) {
  // Each pass takes the text up to the next space; the final word is the text left after the last
  // space.
  std::vector<std::string_view> words;
  while (true) {
    const auto space = text.find(' ');
    words.push_back(text.substr(0, space));
    if (space == std::string_view::npos) return words;
    text.remove_prefix(space + 1);
  }
}

}  // namespace

std::string release_comment(std::string_view version, std::string_view platform) {
  return std::string(kProduct) + " " + std::string(version) + " " + std::string(platform);
}

Status check_release_comment(std::string_view comment, std::string_view version, std::string_view platform) {
  const auto words = words_of(comment);
  // For example, "quorvan-desktop 1.2.0 linux-x86_64" passes this check. A doubled space or a
  // trailing space adds an empty word, making four words, so it fails here.
  if (words.size() != 3 || words[0] != kProduct || words[1].empty() || words[2].empty()) {
    return fail("the installer's signature does not name a release");
  }
  // The versions are compared as text, so "1.2.0" and "1.2" do not match; the caller passes the
  // version without any leading "v".
  if (words[1] != version) {
    return fail("the installer is signed as version " + std::string(words[1]) + ", not the offered " +
                std::string(version));
  }
  if (words[2] != platform) {
    return fail("the installer is signed for " + std::string(words[2]) + ", not for " + std::string(platform));
  }
  return {};
}

}  // namespace quorvan::framework

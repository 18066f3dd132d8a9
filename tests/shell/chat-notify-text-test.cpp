// The wording of a chat notification, without a desktop: White_Space trimming, the cut after 160
// extended grapheme clusters, and title and body for every combination of the event's fields.
#include "shell/chat-notification-text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvan::shell {
namespace {

using nlohmann::json;

// Checks the three text functions behind a chat notification: trim_white_space, first_graphemes
// and word_chat_notification. Each test drives a table of named cases and streams the name into
// every expectation, so a failure says which input broke. repeat builds a text of n copies of one
// grapheme cluster. The length tests use it to build previews and expected bodies from the same
// cluster and count. The tests share no state: each one builds its input, calls one function and
// compares every field of the result.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  // unit is appended whole each time, so a multi-byte cluster is never split, and n of zero gives
  // the empty string.
  for (std::size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

// Covers ASCII control spaces, Latin-1 and general punctuation spaces, look-alike format
// characters without the White_Space property, and malformed UTF-8, on both ends and inside the
// text.
TEST(TrimWhiteSpace, RemovesExactlyTheWhiteSpaceCodePointsAtBothEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  // Inner white space is never touched, and an all-space or empty input yields the empty string
  // rather than an error.
  const Case cases[] = {
      {"ASCII spaces", "  Ana  ", "Ana"},
      {"tab, line feed, vertical tab, form feed, carriage return", "\t\n\v\f\r Ana \r\n", "Ana"},
      {"no-break space", "\u00a0Ana\u00a0", "Ana"},
      {"next line", "\u0085Ana\u0085", "Ana"},
      {"ogham space mark", "\u1680Ana", "Ana"},
      {"en quad to hair space", "\u2000\u2003\u200aAna\u2009", "Ana"},
      {"line and paragraph separators", "\u2028Ana\u2029", "Ana"},
      {"narrow no-break and medium mathematical space", "\u202fAna\u205f", "Ana"},
      {"ideographic space", "\u3000Ana\u3000", "Ana"},
      {"white space inside stays", " A \u3000 na ", "A \u3000 na"},
      {"only white space", " \u00a0\t\u3000\n", ""},
      {"empty", "", ""},
      // Look like space but lack the property.
      {"zero width space stays", "\u200bAna\u200b", "\u200bAna\u200b"},
      {"byte order mark stays", "\ufeffAna", "\ufeffAna"},
      {"Mongolian vowel separator stays", "\u180eAna", "\u180eAna"},
      {"word joiner stays", "Ana\u2060", "Ana\u2060"},
      // A byte outside UTF-8 is an ordinary character: trimming stops at it.
      {"invalid lead byte", " \xff Ana ", "\xff Ana"},
      {"lone continuation byte at the end", "Ana\x80 ", "Ana\x80"},
      {"truncated sequence at the end", "Ana \xe3\x80", "Ana \xe3\x80"},
  };
  // EXPECT rather than ASSERT lets every remaining case run and report after one fails.
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.name;
}

// Each case checks both the bytes kept and the cut flag, so a text that ends exactly at the limit
// (cut false) is told apart from one that loses clusters (cut true).
TEST(FirstGraphemes, CutsOnlyBetweenExtendedGraphemeClusters) {
  // Four emoji joined by U+200D form a single cluster, so a limit of 2 keeps two whole families
  // and drops only the trailing x.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // one cluster
  const std::string thumbs = "\U0001F44D\U0001F3FD";                                        // with skin tone
  // Regional indicators pair left to right, so ro + de + ro with limit 2 keeps the first two
  // flags; in the odd-indicator case the lone third indicator is a cluster of its own before x.
  const std::string ro = "\U0001F1F7\U0001F1F4", de = "\U0001F1E9\U0001F1EA";
  const std::string e_acute = "e\u0301";
  const std::string hangul = "\u1100\u1161\u11a8";  // L V T jamo: one syllable
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string kept;
    bool cut;
  };
  // cut is true only when a cluster was dropped: "a" with limit 0 keeps nothing and reports true,
  // while the empty text with limit 3 reports false. The U+FFFD case shows the kept bytes need not
  // be a byte prefix of the input, and it stays uncut because the replaced byte counts as one
  // cluster, three in all for a limit of 3.
  const Case cases[] = {
      {"shorter than the limit", "abc", 5, "abc", false},
      {"exactly the limit", "abcde", 5, "abcde", false},
      {"one over", "abcdef", 5, "abcde", true},
      {"empty", "", 3, "", false},
      {"emoji ZWJ sequence counts once", family + family + "x", 2, family + family, true},
      {"skin tone modifier stays with its emoji", thumbs + thumbs, 1, thumbs, true},
      {"flags pair their regional indicators", ro + de + ro, 2, ro + de, true},
      {"an odd regional indicator stands alone", ro + "\U0001F1E9" + "x", 2, ro + "\U0001F1E9", true},
      {"combining marks stay with their letter", e_acute + e_acute + e_acute, 2, e_acute + e_acute, true},
      {"several combining marks", "a\u0301\u0323\u0308b", 1, "a\u0301\u0323\u0308", true},
      {"Hangul jamo make one syllable", hangul + hangul, 1, hangul, true},
      {"CR LF is one cluster", "a\r\nb", 2, "a\r\n", true},
      {"a variation selector stays", "\u2764\ufe0f!", 1, "\u2764\ufe0f", true},
      {"a byte outside UTF-8 becomes U+FFFD",
       "a\xff"
       "b",
       3,
       "a\ufffd"
       "b",
       false},
      {"limit zero", "a", 0, "", true},
  };
  for (const auto& c : cases) {
    // Text and flag are compared separately, so a right text with a wrong flag still fails.
    const GraphemeCut got = first_graphemes(c.text, c.limit);
    EXPECT_EQ(got.text, c.kept) << c.name;
    EXPECT_EQ(got.cut, c.cut) << c.name;
  }
}

// Uses the limit the preview tests below compare against, showing that the cost of cutting depends
// on the limit, not on the input size.
TEST(FirstGraphemes, StopsAfterTheLimitHoweverLongTheText) {
  // Eight million bytes: the cut reads only the start.
  const std::string huge(8'000'000, 'a');
  const GraphemeCut got = first_graphemes(huge, kPreviewClusterLimit);
  // Each ASCII letter is one cluster, so the kept text is exactly kPreviewClusterLimit bytes of
  // 'a'.
  EXPECT_EQ(got.text, std::string(kPreviewClusterLimit, 'a'));
  EXPECT_TRUE(got.cut);
}

// The title depends only on keep_private: "Quorvan" when private and "Quorvan Chat" otherwise. A
// private event always gets the body "New Chat". Otherwise "said" needs a string sender and a
// non-blank trimmed preview, and "sent a ..." needs a string sender and an exact attachment name.
// Everything else falls back to "New Chat".
TEST(WordChatNotification, TitleAndBodyFollowPrivacySenderPreviewAndAttachment) {
  struct Case {
    const char* name;
    json event;
    bool keep_private;
    std::string title;
    std::string body;
  };
  // Attachment names match only photo, file, video and voice, case-sensitive and untrimmed; voice
  // is worded "a voice message". A non-string or blank preview falls through to the attachment,
  // and a usable preview beats it.
  const Case cases[] = {
      {"sender and preview", {{"from", "Ana"}, {"preview", "Hello"}}, false, "Quorvan Chat", "Ana said Hello"},
      {"private says nothing",
       {{"from", "Ana"}, {"preview", "Hello"}, {"attachment", "photo"}},
       true,
       "Quorvan",
       "New Chat"},
      {"private with nothing at all", json::object(), true, "Quorvan", "New Chat"},
      {"both trimmed", {{"from", "  Ana \u00a0"}, {"preview", "\n  hi \r\n"}}, false, "Quorvan Chat", "Ana said hi"},
      {"inner white space kept",
       {{"from", "Ana Maria"}, {"preview", "see  you"}},
       false,
       "Quorvan Chat",
       "Ana Maria said see  you"},
      {"sender only white space", {{"from", " \t\u3000"}, {"preview", "Hello"}}, false, "Quorvan Chat", "New Chat"},
      {"sender missing", {{"preview", "Hello"}}, false, "Quorvan Chat", "New Chat"},
      {"sender not a text", {{"from", 7}, {"preview", "Hello"}}, false, "Quorvan Chat", "New Chat"},
      {"sender null", {{"from", nullptr}, {"preview", "Hello"}}, false, "Quorvan Chat", "New Chat"},
      {"sender, no preview, no attachment", {{"from", "Ana"}}, false, "Quorvan Chat", "New Chat"},
      {"preview only white space, photo",
       {{"from", "Ana"}, {"preview", "  \n"}, {"attachment", "photo"}},
       false,
       "Quorvan Chat",
       "Ana sent a photo"},
      {"file", {{"from", "Ana"}, {"attachment", "file"}}, false, "Quorvan Chat", "Ana sent a file"},
      {"video", {{"from", "Ana"}, {"attachment", "video"}}, false, "Quorvan Chat", "Ana sent a video"},
      {"voice", {{"from", "Ana"}, {"attachment", "voice"}}, false, "Quorvan Chat", "Ana sent a voice message"},
      {"attachment in another case", {{"from", "Ana"}, {"attachment", "Photo"}}, false, "Quorvan Chat", "New Chat"},
      {"attachment image", {{"from", "Ana"}, {"attachment", "image"}}, false, "Quorvan Chat", "New Chat"},
      {"attachment audio", {{"from", "Ana"}, {"attachment", "audio"}}, false, "Quorvan Chat", "New Chat"},
      {"attachment not trimmed", {{"from", "Ana"}, {"attachment", " photo"}}, false, "Quorvan Chat", "New Chat"},
      {"attachment not a text", {{"from", "Ana"}, {"attachment", true}}, false, "Quorvan Chat", "New Chat"},
      {"preview not a text, photo",
       {{"from", "Ana"}, {"preview", 42}, {"attachment", "photo"}},
       false,
       "Quorvan Chat",
       "Ana sent a photo"},
      {"preview wins over attachment",
       {{"from", "Ana"}, {"preview", "look"}, {"attachment", "photo"}},
       false,
       "Quorvan Chat",
       "Ana said look"},
      {"attachment without sender", {{"attachment", "photo"}}, false, "Quorvan Chat", "New Chat"},
      {"not an object", json::array({"Ana", "Hello"}), false, "Quorvan Chat", "New Chat"},
  };
  for (const auto& c : cases) {
    const ChatNotificationText got = word_chat_notification(c.event, c.keep_private);
    EXPECT_EQ(got.title, c.title) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
    // No preview here exceeds the cut limit, so truncated is false in every case, private ones
    // included.
    EXPECT_FALSE(got.truncated) << c.name;
  }
}

TEST(WordChatNotification, APreviewLongerThan160ClustersIsCutWithAnEllipsis) {
  const std::string flag = "\U0001F1F7\U0001F1F4";
  const std::string e_acute = "e\u0301";
  struct Case {
    const char* name;
    std::string cluster;  // one grapheme cluster
    std::size_t count;
  };
  // The cases sit on both sides of the limit: 159 and 160 keep everything, 161 drops one. A flag
  // is two code points in 8 bytes and the accented e two code points in 3 bytes, so counting bytes
  // or code points instead of clusters would cut them elsewhere.
  const Case cases[] = {
      {"159 letters", "x", 159},        {"160 letters", "x", 160}, {"161 letters", "x", 161},
      {"200 flags", flag, 200},         {"160 flags", flag, 160},  {"200 letters with accents", e_acute, 200},
      {"161 emoji", "\U0001F600", 161},
  };
  for (const auto& c : cases) {
    const json event = {{"from", "Ana"}, {"preview", repeat(c.cluster, c.count)}};
    const ChatNotificationText got = word_chat_notification(event, false);
    // Mirrors the rule under test: 161 x become 160 x plus U+2026, while 160 flags are kept whole
    // with no ellipsis.
    const bool cut = c.count > kPreviewClusterLimit;
    const std::string expected =
        "Ana said " + repeat(c.cluster, cut ? kPreviewClusterLimit : c.count) + (cut ? "\u2026" : "");
    EXPECT_EQ(got.body, expected) << c.name;
    EXPECT_EQ(got.truncated, cut) << c.name;
  }
}

TEST(WordChatNotification, TrimsBeforeCountingAndKeepsSpaceInsideTheCut) {
  // 160 letters between spaces: trimmed first, so nothing is cut.
  std::string padded_preview = "   ";
  // 3 spaces + 160 y + 2 line feeds is 165 clusters before trimming and exactly 160 after, so
  // trimming must come before counting.
  padded_preview.append(160, 'y').append("\n\n");
  const json padded = {{"from", "Ana"}, {"preview", padded_preview}};
  EXPECT_FALSE(word_chat_notification(padded, false).truncated);

  // The 160th cluster is a space inside the text: it stays, and the ellipsis follows it directly.
  std::string spaced_preview(159, 'y');
  // 159 y + space + "tail" is 164 clusters, and the first 160 end with the space; the kept part is
  // not trimmed again after the cut.
  spaced_preview.append(" tail");
  const json spaced = {{"from", "Ana"}, {"preview", spaced_preview}};
  const ChatNotificationText got = word_chat_notification(spaced, false);
  std::string expected = "Ana said ";
  expected.append(159, 'y').append(" \u2026");
  EXPECT_EQ(got.body, expected);
  EXPECT_TRUE(got.truncated);
}

TEST(WordChatNotification, PrivateReportsNoCutWhateverThePreview) {
  // 500 characters is far beyond the limit, yet with keep_private the preview is never worded, so
  // no cut is reported.
  const json event = {{"from", "Ana"}, {"preview", std::string(500, 'z')}};
  const ChatNotificationText got = word_chat_notification(event, true);
  EXPECT_EQ(got.body, "New Chat");
  EXPECT_FALSE(got.truncated);
}

}  // namespace
}  // namespace quorvan::shell

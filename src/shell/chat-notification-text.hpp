#pragma once
// The wording of a chat notification: pure functions of the event and the privacy setting, so
// that every case can be checked without a desktop.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvan::shell {

// A preview longer than this many extended grapheme clusters is cut to it.
inline constexpr std::size_t kPreviewClusterLimit = 160;
// Follows a cut preview directly, without a space: U+2026.
inline constexpr std::string_view kPreviewEllipsis = "\u2026";

// `text` without the Unicode White_Space code points at either end; those inside stay. Bytes
// that are not UTF-8 count as ordinary characters.
std::string_view trim_white_space(std::string_view text);

struct GraphemeCut {
  std::string text;  // at most `limit` clusters, as whole clusters
  bool cut = false;  // true when clusters were left off
};

// The first `limit` extended grapheme clusters of `text` (Unicode 15 segmentation). Looks at no
// more than the first limit + 1 clusters however long the text is. A byte that is not part of a
// UTF-8 sequence becomes U+FFFD, so the result is always valid UTF-8.
GraphemeCut first_graphemes(std::string_view text, std::size_t limit);

struct ChatNotificationText {
  std::string title;
  std::string body;
  bool truncated = false;  // the preview was cut
};

// Title and body for a "chat.new" event: with `keep_private` nothing of sender or content;
// otherwise the trimmed `from` with the trimmed and cut `preview`, or else with the phrase of
// its `attachment` kind; "New Chat" where neither can be said.
ChatNotificationText word_chat_notification(const nlohmann::json& event, bool keep_private);

}  // namespace quorvan::shell

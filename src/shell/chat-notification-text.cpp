#include "shell/chat-notification-text.hpp"

#include <utf8proc.h>

#include <array>
#include <utility>

namespace quorvan::shell {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code points with the White_Space property (Unicode 15 PropList.txt); the list has not
// changed since Unicode 6.3 and does not follow the segmentation tables.
bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return false;
  }
}

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes taken
  bool valid;
};

// One code point at the start of `text` (not empty); a byte that starts no valid sequence is
// taken alone.
Decoded decode_front(std::string_view text) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                  static_cast<utf8proc_ssize_t>(text.size()), &cp);
  if (n <= 0) return {kReplacement, 1, false};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n), true};
}

// The last code point of `text` (not empty), looking back over at most three continuation bytes.
Decoded decode_back(std::string_view text) {
  std::size_t start = text.size() - 1;
  for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back) {
    --start;
  }
  const Decoded d = decode_front(text.substr(start));
  if (d.valid && start + d.length == text.size()) return d;
  return {kReplacement, 1, false};
}

void append_utf8(std::string& out, char32_t c) {
  std::array<utf8proc_uint8_t, 4> bytes{};
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes.data());
  out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
}

// The member as a text, or nothing when it is missing or of another type.
std::string_view text_member(const nlohmann::json& event, std::string_view key) {
  if (!event.is_object()) return {};
  auto found = event.find(key);
  if (found == event.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

std::string_view attachment_phrase(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> phrases = {{
      {"file", "a file"},
      {"photo", "a photo"},
      {"video", "a video"},
      {"voice", "a voice message"},
  }};
  for (const auto& [name, phrase] : phrases) {
    if (name == kind) return phrase;
  }
  return {};
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode_front(text);
    if (!d.valid || !is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const Decoded d = decode_back(text);
    if (!d.valid || !is_white_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

GraphemeCut first_graphemes(std::string_view text, std::size_t limit) {
  GraphemeCut result;
  if (limit == 0) {
    result.cut = !text.empty();
    return result;
  }
  std::size_t clusters = 0;
  utf8proc_int32_t state = 0;
  char32_t previous = 0;
  while (!text.empty()) {
    const Decoded d = decode_front(text);
    const bool starts_cluster =
        clusters == 0 || utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                          static_cast<utf8proc_int32_t>(d.code_point), &state);
    if (starts_cluster && ++clusters > limit) {
      result.cut = true;
      break;
    }
    if (d.valid) {
      result.text.append(text.substr(0, d.length));
    } else {
      append_utf8(result.text, kReplacement);
    }
    previous = d.code_point;
    text.remove_prefix(d.length);
  }
  return result;
}

ChatNotificationText word_chat_notification(const nlohmann::json& event, bool keep_private) {
  static constexpr std::string_view kNewChat = "New Chat";
  if (keep_private) return {"Quorvan", std::string(kNewChat), false};

  ChatNotificationText text{"Quorvan Chat", std::string(kNewChat), false};
  const std::string_view from = trim_white_space(text_member(event, "from"));
  if (from.empty()) return text;

  // A usable preview wins over an attachment.
  if (const std::string_view preview = trim_white_space(text_member(event, "preview")); !preview.empty()) {
    GraphemeCut cut = first_graphemes(preview, kPreviewClusterLimit);
    text.body.assign(from).append(" said ").append(cut.text);
    if (cut.cut) text.body.append(kPreviewEllipsis);
    text.truncated = cut.cut;
    return text;
  }
  // The kind is compared as sent: not trimmed, case-sensitive.
  if (const std::string_view phrase = attachment_phrase(text_member(event, "attachment")); !phrase.empty()) {
    text.body.assign(from).append(" sent ").append(phrase);
  }
  return text;
}

}  // namespace quorvan::shell

// A strict JSON reader for the settings text. A general JSON library keeps the last of two equal
// keys without a word and accepts things that are not JSON, so the few rules the settings need are
// checked here directly: one value, the three known keys at most once each and only as booleans,
// any other key skipped with its value.
#include <cstdint>
#include <vector>

#include "toast/notify-settings.hpp"

namespace quorvan::toast {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<NotifySettings> settings() {
    skip_space();
    std::optional<NotifySettings> result;
    if (peek() == '{') {
      result = object();
    } else if (peek() == '[') {
      result = array();
    }
    if (!result) return std::nullopt;
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;
    return result;
  }

 private:
  static constexpr int kEnd = -1;

  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd; }

  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }

  bool eat_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  void skip_space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++pos_;
  }

  std::optional<bool> boolean() {
    if (eat_word("true")) return true;
    if (eat_word("false")) return false;
    return std::nullopt;
  }

  std::optional<NotifySettings> array() {
    eat('[');
    bool values[3] = {false, false, false};
    std::size_t count = 0;
    skip_space();
    if (eat(']')) return std::nullopt;  // no elements
    for (;;) {
      skip_space();
      const auto value = boolean();
      if (!value || count == 3) return std::nullopt;
      values[count++] = *value;
      skip_space();
      if (eat(']')) break;
      if (!eat(',')) return std::nullopt;
    }
    return NotifySettings{values[0], values[1], values[2]};
  }

  std::optional<NotifySettings> object() {
    eat('{');
    std::optional<bool> fields[3];
    static constexpr std::string_view kKeys[3] = {"enabled", "keepPrivate", "observed"};
    skip_space();
    if (!eat('}')) {
      for (;;) {
        skip_space();
        std::string key;
        if (!string(&key)) return std::nullopt;
        skip_space();
        if (!eat(':')) return std::nullopt;
        skip_space();
        int known = -1;
        for (int i = 0; i < 3; ++i) {
          if (key == kKeys[i]) known = i;
        }
        if (known >= 0) {
          if (fields[known]) return std::nullopt;  // the same key twice
          fields[known] = boolean();
          if (!fields[known]) return std::nullopt;
        } else if (!skip_value()) {
          return std::nullopt;
        }
        skip_space();
        if (eat('}')) break;
        if (!eat(',')) return std::nullopt;
      }
    }
    if (!fields[0]) return std::nullopt;
    return NotifySettings{*fields[0], fields[1].value_or(false), fields[2].value_or(false)};
  }

  // Skips one JSON value of any depth without recursion, so nesting cannot exhaust the stack.
  bool skip_value() {
    std::vector<char> open;  // '{' or '[' for every container entered
    for (;;) {
      skip_space();
      // One scalar or the opening of a container.
      const int c = peek();
      if (c == '{' || c == '[') {
        ++pos_;
        skip_space();
        const char close = c == '{' ? '}' : ']';
        if (eat(close)) {
          // empty container: a complete value
        } else {
          open.push_back(static_cast<char>(c));
          if (c == '{' && !member_key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a complete value: close containers or move to the next element.
      for (;;) {
        if (open.empty()) return true;
        skip_space();
        const char kind = open.back();
        if (eat(kind == '{' ? '}' : ']')) {
          open.pop_back();
          continue;
        }
        if (!eat(',')) return false;
        if (kind == '{' && !member_key()) return false;
        break;
      }
    }
  }

  // The key and colon of an object member, before its value.
  bool member_key() {
    skip_space();
    if (!string(nullptr)) return false;
    skip_space();
    return eat(':');
  }

  bool scalar() {
    const int c = peek();
    if (c == '"') return string(nullptr);
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return eat_word("true") || eat_word("false") || eat_word("null");
  }

  bool digits() {
    const auto start = pos_;
    while (peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    eat('-');
    if (eat('0')) {
      // no further integer digits after a leading zero
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  int hex4() {
    if (pos_ + 4 > text_.size()) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      value <<= 4;
      if (h >= '0' && h <= '9') value |= h - '0';
      else if (h >= 'a' && h <= 'f') value |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') value |= h - 'A' + 10;
      else return -1;
    }
    return value;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // One UTF-8 encoded character, checked for shortest form and the surrogate range.
  bool utf8_char(std::string* out) {
    const auto lead = static_cast<unsigned char>(text_[pos_]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
    } else {
      return false;
    }
    if (pos_ + length > text_.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text_[pos_ + i]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    if (out) out->append(text_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  // A JSON string; its decoded content goes to `out` when one is given.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    for (;;) {
      const int c = peek();
      if (c == kEnd || c < 0x20) return false;
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c >= 0x80) {
        if (!utf8_char(out)) return false;
        continue;
      }
      ++pos_;
      if (c != '\\') {
        if (out) *out += static_cast<char>(c);
        continue;
      }
      const int e = peek();
      ++pos_;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          const int unit = hex4();
          if (unit < 0) return false;
          std::uint32_t cp = static_cast<std::uint32_t>(unit);
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a lone trailing surrogate
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (!eat('\\') || !eat('u')) return false;
            const int low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
          }
          if (out) append_utf8(*out, cp);
          continue;
        }
        default: return false;
      }
      if (out) *out += plain;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<NotifySettings> parse_notify_settings(std::string_view bytes) { return Reader(bytes).settings(); }

}  // namespace quorvan::toast

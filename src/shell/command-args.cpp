/*
 * Builds the error texts a page command gets when an argument is missing or has the wrong type,
 * and reads string and boolean arguments by key. Each reader looks the key up in the arguments
 * object, reports it as missing when there is no such key or no object at all, checks the JSON
 * type, and only then converts. For a wrong type, describe_unexpected names the value found,
 * formatting floats and strings with the local helpers.
 */
#include "shell/command-args.hpp"

#include <charconv>
#include <cstdio>

namespace quorvan::shell {
namespace {

// The shared head of both error texts, e.g. "invalid args `text` for command `qr_svg`: ".
std::string prefix(std::string_view command, std::string_view key) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  return text;
}

// Command and key each appear twice: once in the head, once in the sentence after it.
std::string missing(std::string_view command, std::string_view key) {
  std::string text = prefix(command, key);
  text += "command ";
  text += command;
  text += " missing required key ";
  text += key;
  return text;
}

std::string wrong_type(std::string_view command, std::string_view key, const nlohmann::json& found,
                       std::string_view expected) {
  return prefix(command, key) + "invalid type: " + describe_unexpected(found) + ", expected " +
         std::string(expected);
}

// A non-object args (null, array, scalar) yields nullptr, so the caller reports the key as
// missing, not as mistyped.
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A string written the way Rust's debug form writes it: quoted, with the quote, the backslash
// and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Shortest round-trip digits, never in exponent form, always with a decimal point.
std::string float_text(double value) {
  char buffer[400];
  // Fixed format with no precision gives the shortest digits that read back to the same double;
  // 400 chars hold the longest fixed form of a finite double. 1e20 gives "100000000000000000000",
  // which then gets ".0".
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "0.0";
  std::string text(buffer, end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_unexpected(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Type::string:
      return "string " + quoted(value.get<std::string>());
    case Type::array:
    case Type::binary:
      return "sequence";
    case Type::object:
      return "map";
    // A discarded value falls through and is described as null.
    case Type::discarded:
      break;
  }
  return "null";
}

Result<std::string> read_string_arg(std::string_view command, const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_arg(args, key);
  if (value == nullptr) return fail(missing(command, key));
  if (!value->is_string()) return fail(wrong_type(command, key, *value, "a string"));
  // Example: args {"text": 5} for qr_svg fails with "invalid args `text` for command `qr_svg`:
  // invalid type: integer `5`, expected a string".
  return value->get<std::string>();
}

Result<bool> read_bool_arg(std::string_view command, const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_arg(args, key);
  if (value == nullptr) return fail(missing(command, key));
  if (!value->is_boolean()) return fail(wrong_type(command, key, *value, "a boolean"));
  return value->get<bool>();
}

}  // namespace quorvan::shell

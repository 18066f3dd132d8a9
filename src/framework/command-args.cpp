/*
 * Reads typed values from one command's JSON arguments and builds the error texts for absent or
 * mistyped keys. Each reader looks the key up through find, which treats a non-object as having no
 * keys, and then checks the JSON type. Required readers turn absence into the missing text;
 * optional ones give an empty value or the fallback. describe_unexpected and its two helpers name
 * the offending value in the wrong-type text.
 */
#include "framework/command-args.hpp"

#include <charconv>
#include <cstdio>

namespace quorvan::framework {
namespace {

// A string quoted, with the quote, the backslash and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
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
  // The largest double takes over 300 digits in fixed notation, hence the 400-byte buffer. 1e20
  // prints as 100000000000000000000.0 and 1.5 as 1.5.
  char buffer[400];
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
    case Type::null: return "null";
    case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Type::string: return "string " + quoted(value.get<std::string>());
    case Type::array:
    case Type::binary: return "sequence";
    case Type::object: return "map";
    case Type::discarded: break;
  }
  // A discarded value, the only type left after the switch, also reads as null.
  return "null";
}

std::string CommandArgs::error(std::string_view key, std::string_view problem) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += problem;
  return text;
}

// Key path for command open gives "invalid args `path` for command `open`: command open missing
// required key path".
std::string CommandArgs::missing(std::string_view key) const {
  std::string problem = "command ";
  problem += command_;
  problem += " missing required key ";
  problem += key;
  return error(key, problem);
}

std::string CommandArgs::wrong_type(std::string_view key, const nlohmann::json& found,
                                    std::string_view expected) const {
  return error(key, "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected));
}

const nlohmann::json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return fail(missing(key));
  if (!value->is_string()) return fail(wrong_type(key, *value, "a string"));
  return value->get<std::string>();
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return fail(missing(key));
  if (!value->is_boolean()) return fail(wrong_type(key, *value, "a boolean"));
  return value->get<bool>();
}

Result<std::uint64_t> CommandArgs::whole_number(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return fail(missing(key));
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A non-negative value stored as a signed integer is accepted too; -1 and 2.0 both get the
  // wrong-type text.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return fail(wrong_type(key, *value, "a whole number of at least 0"));
}

Result<std::vector<std::string>> CommandArgs::string_list(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return fail(missing(key));
  std::vector<std::string> list;
  // Every element must be a string. The first one that is not fails the whole read, and the text
  // names that element's value rather than the array.
  if (value->is_array()) {
    for (const auto& item : *value) {
      if (!item.is_string()) return fail(wrong_type(key, item, "a list of strings"));
      list.push_back(item.get<std::string>());
    }
    return list;
  }
  return fail(wrong_type(key, *value, "a list of strings"));
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  const nlohmann::json* value = find(key);
  // An explicit null counts as absent here, unlike in the required readers, where null gets the
  // wrong-type text.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(wrong_type(key, *value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<bool> CommandArgs::optional_boolean(std::string_view key, bool fallback) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr || value->is_null()) return fallback;
  if (!value->is_boolean()) return fail(wrong_type(key, *value, "a boolean"));
  return value->get<bool>();
}

nlohmann::json CommandArgs::value(std::string_view key) const {
  const nlohmann::json* found = find(key);
  // The value is returned by copy, so the result stays valid after the arguments object goes away.
  return found == nullptr ? nlohmann::json() : *found;
}

}  // namespace quorvan::framework

#pragma once
// The JSON text form spoken with the agent and the page: one compact document, member names in
// ascending byte order at every level, a fixed escaping rule and a fixed number form, so that the
// same value always gives the same bytes.
#include "support/utf8.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvan::support {

// Deepest nesting of arrays and objects that read_json accepts.
inline constexpr int kMaxJsonDepth = 127;

// Writes `value` compactly with sorted member names. Integers are written in plain decimal; other
// numbers in the shortest form that reads back to the same double: positional with at least one
// decimal when 1e-5 <= |x| < 1e16 (2.0, 0.1, 100.0), else exponent form (1e16, 1.5e-7).
// Non-finite doubles are written as null; invalid UTF-8 in a string becomes U+FFFD, so the text
// written is always valid UTF-8.
std::string write_wire_json(const nlohmann::json& value);

// Appends the same text to `out`.
void append_wire_json(std::string& out, const nlohmann::json& value);

// Appends one string value, quoted and escaped by the same rule.
void append_wire_string(std::string& out, std::string_view text);

// Reads exactly one JSON document (space, tab, CR and LF around it allowed). A later duplicate
// member name wins. nullopt for anything else: syntax errors, invalid UTF-8, a second document,
// or more than kMaxJsonDepth levels of nesting. Integers without fraction or exponent within the
// 64-bit ranges are held as integers, every other number as a double.
std::optional<nlohmann::json> read_json(std::string_view text);

// The strict mode, for small files whose reader looks only at the top level (a settings file):
// the same syntax as read_json, but a member of the top-level object whose name is in
// `unique_names` may stand only once (nullopt when it stands twice), an array or object inside the
// top-level value is checked to any depth without recursion and read as null, and so is a number
// beyond the double range (which JSON's grammar allows).
std::optional<nlohmann::json> read_json_strict(std::string_view text, std::span<const std::string_view> unique_names);

}  // namespace quorvan::support

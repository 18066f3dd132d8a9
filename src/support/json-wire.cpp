/*
 * Turns an nlohmann::json value into compact JSON text by fixed rules: no whitespace, object
 * members in ascending byte order, ill-formed UTF-8 bytes in strings replaced by U+FFFD, and every
 * double marked by a '.' or an exponent. write_value walks the value recursively and hands
 * strings, integers and doubles to their writers, all appending to one output string. The public
 * functions either append to a caller's string or return a new one.
 */
#include "support/json-wire.hpp"
#include "support/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace quorvan::support {
namespace {

using json = nlohmann::json;

constexpr char kHex[] = "0123456789abcdef";

// run marks the first byte not yet copied; bytes that need no change are only stepped over and
// copied in one append by flush just before an escape or a replacement, and at the end. '/' and
// well-formed non-ASCII sequences stay as they are.
void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;  // start of bytes not yet copied
  auto flush = [&](const unsigned char* upto) {
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(upto - run));
  };
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(p, end);
      if (length != 0) {
        p += length;
        continue;
      }
      flush(p);
      out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that starts no well-formed sequence
      // Each bad byte is replaced on its own and the next byte is examined afresh, so 0xFF 0x41
      // becomes U+FFFD followed by A.
      run = ++p;
      continue;
    }
    flush(p);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    run = ++p;
  }
  flush(p);
  out.push_back('"');
}

template <class Int>
void write_integer(std::string& out, Int value) {
  // 24 bytes hold any 64-bit value with its sign (at most 20 digits), so to_chars cannot run out
  // of room.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Trace: 1234.5 is 1.2345e+03, digits 12345 and exponent 3, so four integer digits give 1234.5;
// 100 is 1e+02, padded to 100.0; 0.00012 is 1.2e-04, giving "0." and three zeros before 12; 1.5e-7
// lies outside [1e-5, 1e16) and is written 1.5e-7.
void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form "d[.ddd]e±XX", rearranged by our own rule.
  char buffer[40];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t e = text.find('e');
  // Shortest round-trip output has at most 17 significant digits, so 24 places are ample.
  char digits[24];
  std::size_t count = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits[count++] = c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts no leading plus, so it is removed first.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  if (negative) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    if (exponent >= 0) {
      const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
      if (count <= integer_digits) {
        out.append(digits, count);
        out.append(integer_digits - count, '0');
        out.append(".0");
      } else {
        out.append(digits, integer_digits);
        out.push_back('.');
        out.append(digits + integer_digits, count - integer_digits);
      }
    } else {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, count);
    }
    return;
  }
  out.push_back(digits[0]);
  if (count > 1) {
    out.push_back('.');
    out.append(digits + 1, count - 1);
  }
  out.push_back('e');
  write_integer(out, exponent);
}

// Recurses once per level of nesting.
void write_value(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded: out.append("null"); return;
    case json::value_t::boolean: out.append(value.get_ref<const json::boolean_t&>() ? "true" : "false"); return;
    case json::value_t::number_integer: write_integer(out, value.get_ref<const json::number_integer_t&>()); return;
    case json::value_t::number_unsigned: write_integer(out, value.get_ref<const json::number_unsigned_t&>()); return;
    case json::value_t::number_float: write_double(out, value.get_ref<const json::number_float_t&>()); return;
    case json::value_t::string: write_string(out, value.get_ref<const json::string_t&>()); return;
    case json::value_t::binary:
      // Not produced from JSON text; written as the array of its bytes.
      out.push_back('[');
      for (std::size_t i = 0; i < value.get_binary().size(); ++i) {
        if (i) out.push_back(',');
        write_integer(out, static_cast<unsigned>(value.get_binary()[i]));
      }
      out.push_back(']');
      return;
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_ref<const json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case json::value_t::object: {
      // The object's std::map orders names by std::string comparison, which compares bytes as
      // unsigned char: exactly ascending byte order.
      out.push_back('{');
      bool first = true;
      for (const auto& [name, element] : value.get_ref<const json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, name);
        out.push_back(':');
        write_value(out, element);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

// Appends to whatever the caller's string already holds, without clearing it.
void append_wire_json(std::string& out, const nlohmann::json& value) { write_value(out, value); }

void append_wire_string(std::string& out, std::string_view text) { write_string(out, text); }

std::string write_wire_json(const nlohmann::json& value) {
  std::string out;
  out.reserve(64);
  write_value(out, value);
  return out;
}

}  // namespace quorvan::support

// Round trips through the wire form of JSON, both ways. The input is read as JSON text: whatever
// read_json accepts, write_wire_json writes as one line of valid UTF-8 that reads back equal and
// writes again to the same bytes. The same input also drives the building of an arbitrary value
// (any 64-bit integer, any double bit pattern, strings of any bytes, nesting up to the reader's
// limit): its written form is always readable, and reads back exactly (types, every bit of every
// double) when the value holds no invalid UTF-8 and no infinity or NaN.
#include "support/json-wire.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;
using quorvan::support::is_valid_utf8;
using quorvan::support::read_json;
using quorvan::support::write_wire_json;

void check(bool condition) {
  if (!condition) std::abort();
}

// One line of text: no raw control byte, so no line feed either.
void check_wire_text(std::string_view text) {
  check(is_valid_utf8(text));
  for (unsigned char c : text) check(c >= 0x20);
}

struct Built {
  json value;
  bool clean = true;       // no invalid UTF-8, no non-finite double
  bool clean_keys = true;  // no member name with invalid UTF-8
};

std::string some_text(FuzzedDataProvider& in, Built& built, bool key) {
  std::string text = in.ConsumeRandomLengthString(48);
  if (!is_valid_utf8(text)) {
    built.clean = false;
    if (key) built.clean_keys = false;
  }
  return text;
}

json build(FuzzedDataProvider& in, Built& built, int depth) {
  switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0: return nullptr;
    case 1: return in.ConsumeBool();
    case 2: return in.ConsumeIntegral<std::int64_t>();
    case 3: return in.ConsumeIntegral<std::uint64_t>();
    case 4: {
      const double d = std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
      if (!std::isfinite(d)) built.clean = false;
      return d;
    }
    case 5: return static_cast<double>(in.ConsumeIntegralInRange<std::int64_t>(-100000, 100000)) / 8;
    case 6: return some_text(in, built, false);
    case 7: {
      json array = json::array();
      if (depth >= quorvan::support::kMaxJsonDepth) return array;
      const int count = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < count; ++i) array.push_back(build(in, built, depth + 1));
      return array;
    }
    default: {
      json object = json::object();
      if (depth >= quorvan::support::kMaxJsonDepth) return object;
      const int count = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < count; ++i) {
        std::string name = some_text(in, built, true);
        object[name] = build(in, built, depth + 1);
      }
      return object;
    }
  }
}

bool is_integer(const json& v) { return v.is_number_integer(); }  // signed or unsigned

bool same_integer(const json& a, const json& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (a.is_number_unsigned() || b.is_number_unsigned()) {
    const json& u = a.is_number_unsigned() ? a : b;
    const json& s = a.is_number_unsigned() ? b : a;
    const auto signed_value = s.get<std::int64_t>();
    return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == u.get<std::uint64_t>();
  }
  return a.get<std::int64_t>() == b.get<std::int64_t>();
}

// Equal in type and value; doubles bit for bit; an integer may change between signed and unsigned.
bool exactly_equal(const json& a, const json& b) {
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && same_integer(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    case json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!exactly_equal(a[i], b[i])) return false;
      }
      return true;
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !exactly_equal(ia.value(), ib.value())) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

void check_text_round_trip(std::string_view text) {
  const auto value = read_json(text);
  if (!value) return;
  const std::string written = write_wire_json(*value);
  check_wire_text(written);
  const auto again = read_json(written);
  check(again.has_value());
  check(exactly_equal(*value, *again));
  check(write_wire_json(*again) == written);
  std::string appended = "x";
  quorvan::support::append_wire_json(appended, *value);
  check(appended == "x" + written);
}

void check_value_round_trip(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Built built;
  built.value = build(in, built, 1);
  const std::string written = write_wire_json(built.value);
  check_wire_text(written);
  const auto again = read_json(written);
  check(again.has_value());
  // Two names that differ only in invalid bytes may become the same name once those are replaced.
  if (built.clean_keys) check(write_wire_json(*again) == written);
  if (built.clean) check(exactly_equal(built.value, *again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_text_round_trip(std::string_view(reinterpret_cast<const char*>(data), size));
  check_value_round_trip(data, size);
  return 0;
}

/*
 * Tests the JSON layer that the wire format rests on. write_wire_json gives one canonical text per
 * value: doubles in the shortest form that reads back, integral doubles keeping a fraction,
 * non-finite numbers as null, integers in plain decimal, strings with controls escaped and
 * non-UTF-8 bytes replaced, and object members sorted by bytes. read_json accepts exactly one
 * strict document up to kMaxJsonDepth, and a later duplicate member wins. Several tests feed
 * written text back through read_json, so the writer and reader must agree; is_valid_utf8 and
 * read_json_strict, which reads only the top level, are checked by tables.
 */
#include "support/json-wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quorvan::support {
namespace {

using json = nlohmann::json;

struct NumberCase {
  double value;
  const char* text;
};

TEST(WireJson, DoublesInTheShortestFormThatReadsBack) {
  // Decimal exponents from -5 through 15 print in fixed notation, and others print in exponent
  // form with no plus sign and no padded exponent: 1e-5 gives "0.00001" but 9e-6 gives "9e-6", and
  // 1e15 gives sixteen digits plus ".0" but 1e16 gives "1e16".
  const NumberCase cases[] = {
      {2.0, "2.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-5, "0.00001"},
      {9e-6, "9e-6"},
      {1.25e-5, "0.0000125"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456.789, "123456.789"},
      {1e21, "1e21"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  // The last case, 2 to the 64th, needs 17 significant digits to read back, so it prints as
  // 1.8446744073709552e19.
  for (const auto& c : cases) {
    EXPECT_EQ(write_wire_json(json(c.value)), c.text) << c.value;
  }
}

TEST(WireJson, WrittenDoublesReadBackToTheSameValue) {
  // 4.9e-324 names the same double as 5e-324, which the writer prints as "5e-324", so reading that
  // text back still compares equal.
  for (double v : {0.1, 1.0 / 3, 2.0 / 3 * 1e-7, 123.456e200, 4.9e-324, 1e16, 9.5e15}) {
    auto back = read_json(write_wire_json(json(v)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get<double>(), v);
  }
}

TEST(WireJson, NonFiniteDoublesAreWrittenAsNull) {
  // NaN and both infinities all become null, so they read back as null rather than as numbers.
  EXPECT_EQ(write_wire_json(json(std::nan(""))), "null");
  EXPECT_EQ(write_wire_json(json(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(write_wire_json(json(-std::numeric_limits<double>::infinity())), "null");
}

TEST(WireJson, IntegersInPlainDecimal) {
  // The extremes of both 64-bit integer kinds print digit for digit, never through a double.
  EXPECT_EQ(write_wire_json(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(write_wire_json(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(write_wire_json(json(0)), "0");
  EXPECT_EQ(write_wire_json(json(-1)), "-1");
}

struct StringCase {
  std::string value;
  std::string text;
};

TEST(WireJson, StringEscapes) {
  const StringCase cases[] = {
      {"plain", "\"plain\""},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"/\x7f", "\"/\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8 never reach the wire as such.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    // Invalid input is replaced per byte: a lone "\xc3" yields one three-byte replacement, and the
    // three bytes "\xed\xa0\x80" yield three.
    EXPECT_EQ(write_wire_json(json(c.value)), c.text);
  }
}

TEST(WireJson, ObjectsSortedByBytesAtEveryLevelArraysKeepOrder) {
  // Byte order puts digits before upper case and upper case before lower case, and it puts a
  // prefix before its extensions, giving 1, B, a, ab, z, then the two-byte name whose first byte
  // exceeds every ASCII byte.
  json value = json::object();
  value["z"] = 1;
  value["\xc3\xa9"] = 2;  // é sorts after every ASCII name
  // The object inside the array is sorted too, so y and b print as b then y, while the array
  // elements keep their order.
  value["a"] = json::array({json{{"y", 1}, {"b", 2}}, 3, json::object(), json::array()});
  value["B"] = true;
  value["1"] = nullptr;
  value["ab"] = false;
  EXPECT_EQ(write_wire_json(value),
            "{\"1\":null,\"B\":true,\"a\":[{\"b\":2,\"y\":1},3,{},[]],\"ab\":false,\"z\":1,"
            "\"\xc3\xa9\":2}");
}

TEST(ReadJson, AcceptsExactlyOneDocument) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},
      {" \t\r\n{\"a\":1}\r\n\t ", true},
      {"[1,2]", true},
      {"\"text\"", true},
      {"null", true},
      {"", false},
      {"   ", false},
      {"{} {}", false},
      {"{}x", false},
      {"{\"a\":1,}", false},
      {"/* c */{}", false},
      {"NaN", false},
      {"1e400", false},
      {"1e-400", true},         // too small reads as zero
      {"\"\\ud800\"", false},   // lone surrogate
      {"\"a\xff\"", false},     // invalid UTF-8 inside a string
      {"\"\xc0\xaf\"", false},  // overlong form
      {"\"\\ud83d\\ude00\"", true},
      {"\v{}", false},                  // only space, tab, CR and LF around the document
      {std::string("{}\0", 3), false},  // a NUL byte is not the end of the text
      {std::string("\"a\0\"", 4), false},
      {"\"a\\u0000b\"", true},
      {"\"\x7f\"", true},
      {"01", false},
      {"-", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"+1", false},
      {"[1,]", false},
      {"{\"a\"}", false},
      {"\"\\x\"", false},
      {"\"\\ud800\\u0041\"", false},  // a high surrogate needs a low one
      {"\"\\udc00\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_json(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(ReadJson, LaterDuplicateMemberWins) {
  // The rule holds at every level: a ends as 3 and the nested c as 2.
  auto value = read_json(R"({"a":1,"b":{"c":1,"c":2},"a":3})");
  ASSERT_TRUE(value);
  EXPECT_EQ(write_wire_json(*value), R"({"a":3,"b":{"c":2}})");
}

TEST(ReadJson, NumberKinds) {
  struct Case {
    const char* text;
    json::value_t kind;
    const char* written;
  };
  // A literal with a fraction or exponent reads as float, a non-negative integer reads as
  // unsigned, and a negative one reads as signed. Integers past the unsigned maximum or below the
  // signed minimum fall back to float. "-0" reads as a signed integer and writes "0", while "-0.0"
  // keeps its sign.
  const Case cases[] = {
      {"100", json::value_t::number_unsigned, "100"},
      {"-5", json::value_t::number_integer, "-5"},
      {"-0", json::value_t::number_integer, "0"},
      {"-0.0", json::value_t::number_float, "-0.0"},
      {"1e2", json::value_t::number_float, "100.0"},
      {"5.0", json::value_t::number_float, "5.0"},
      {"0.1", json::value_t::number_float, "0.1"},
      {"18446744073709551615", json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", json::value_t::number_float, "1.8446744073709552e19"},
      {"-9223372036854775808", json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", json::value_t::number_float, "-9.223372036854776e18"},
  };
  for (const auto& c : cases) {
    auto value = read_json(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->type(), c.kind) << c.text;
    EXPECT_EQ(write_wire_json(*value), c.written) << c.text;
  }
}

// Builds depth openers followed by as many closers, so nested(2, '[', ']') is "[[]]".
std::string nested(int depth, char open, char close) {
  return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
}

TEST(ReadJson, NestingLimit) {
  // Each array or object opens one level: kMaxJsonDepth arrays pass, and one more fails.
  EXPECT_TRUE(read_json(nested(kMaxJsonDepth, '[', ']')));
  EXPECT_FALSE(read_json(nested(kMaxJsonDepth + 1, '[', ']')));
  std::string objects;
  for (int i = 0; i < kMaxJsonDepth; ++i) objects += "{\"k\":";
  objects += "1" + std::string(kMaxJsonDepth, '}');
  EXPECT_TRUE(read_json(objects));
  // Wrapping the deepest accepted objects in one array adds the level that exceeds the limit.
  EXPECT_FALSE(read_json("[" + objects + "]"));
  // Far deeper than any stack: refused, not crashed.
  EXPECT_FALSE(read_json(nested(1'000'000, '[', ']')));
  // An unclosed run of openers is refused the same way.
  EXPECT_FALSE(read_json(std::string(1'000'000, '[')));
}

TEST(ReadJson, WrittenFormRoundTrips) {
  const std::string text = R"({"a":[1,-2,3.5,"x\ty",null,true,false,{}],"b":{"c":"\u0001é/"},"n":1e-7})";
  auto value = read_json(text);
  ASSERT_TRUE(value);
  const std::string written = write_wire_json(*value);
  // The written form matches the input text byte for byte, and writing what it reads again gives
  // the same text, so writer output is a fixed point.
  EXPECT_EQ(written, "{\"a\":[1,-2,3.5,\"x\\ty\",null,true,false,{}],\"b\":{\"c\":\"\\u0001\xc3\xa9/\"},\"n\":1e-7}");
  auto again = read_json(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(write_wire_json(*again), written);
}

TEST(Utf8, Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The invalid cases cover a truncated sequence, overlong forms, an encoded surrogate, a code
  // point above the Unicode maximum, a lone 0xff, and a continuation byte after eight ASCII bytes;
  // an embedded NUL is valid.
  const Case cases[] = {
      {"", true},
      {"plain ascii text that is longer than a word", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true},
      {"\xc3", false},
      {"\xc0\x80", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},
      {"abcdefgh\x80", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
  }
}

// The strict mode reads the top level only: the names the caller lists may stand once, and what
// lies below the top level is checked at any depth and read as null.
TEST(ReadJsonStrict, TopLevelOnlyNamedMembersOnceAndNestedValuesCheckedAtAnyDepth) {
  // Only a must stand once at the top level; other names follow the later-wins rule.
  constexpr std::string_view kUnique[] = {"a"};
  struct Case {
    std::string text;
    std::optional<json> expected;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":"x"})", json{{"a", 1}, {"b", "x"}}},
      {R"({"a":1,"a":2})", std::nullopt},
      {R"({"\u0061":1,"a":2})", std::nullopt},
      {R"({"a":1,"b":2,"b":3})", json{{"a", 1}, {"b", 3}}},
      {R"({"a":{"a":1,"a":2},"b":[1,{"c":[]}]})", json{{"a", nullptr}, {"b", nullptr}}},
      {R"([true,[1,2],{"x":1}])", json::array({true, nullptr, nullptr})},
      {R"({"b":[1,{"c":01}]})", std::nullopt},
      {R"({"b":[1,{"c" 1}]})", std::nullopt},
      {R"({"b":["\q"]})", std::nullopt},
      {"{\"b\":[\"\xC3\x28\"]}", std::nullopt},
      {R"({"b":[1,]})", std::nullopt},
      {"{\"b\":" + nested(1'000'000, '[', ']') + "}", json{{"b", nullptr}}},
      {"{\"b\":" + std::string(1'000'000, '[') + "}", std::nullopt},
      {"7", json(7)},
      {R"({"a":true,"b":1e400,"c":[-1e400]})", json{{"a", true}, {"b", nullptr}, {"c", nullptr}}},
  };
  for (const auto& c : cases) {
    // substr keeps failure messages short for the million-byte inputs.
    EXPECT_EQ(read_json_strict(c.text, kUnique), c.expected) << c.text.substr(0, 60);
  }
}

}  // namespace
}  // namespace quorvan::support

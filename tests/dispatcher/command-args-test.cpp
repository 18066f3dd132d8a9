/*
 * Pins the exact texts that the shell's argument readers produce. describe_unexpected must name
 * each JSON value kind and write numbers and strings in one fixed style. read_string_arg and
 * read_bool_arg must name both the command and the key when a key is missing or holds the wrong
 * type. A value of the right type comes back unchanged.
 */
#include "shell/command-args.hpp"

#include <gtest/gtest.h>

namespace quorvan::shell {
namespace {

using nlohmann::json;

TEST(DescribeUnexpected, NamesTheValueTheWayAJsonReaderDoes) {
  const std::pair<const char*, std::string> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e2", "floating point `100.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {R"("true")", R"(string "true")"},
      {R"("a\"b\\c\nd")", R"(string "a\"b\\c\nd")"},
      {R"("\u0001é")", "string \"\\u{1}é\""},
      {"[1]", "sequence"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  // The source text is streamed on failure so the failing case is named in the report.
  for (const auto& [text, expected] : cases) EXPECT_EQ(describe_unexpected(json::parse(text)), expected) << text;
}

TEST(ReadArgs, MissingAndWrongTypesGiveTheExactTexts) {
  EXPECT_EQ(read_string_arg("qr_svg", json::object(), "text").error(),
            "invalid args `text` for command `qr_svg`: command qr_svg missing required key text");
  // No arguments object at all reads as every key missing.
  EXPECT_EQ(read_string_arg("qr_svg", json(), "text").error(),
            "invalid args `text` for command `qr_svg`: command qr_svg missing required key text");
  // A key that is present but holds null counts as a wrong type, not as missing.
  EXPECT_EQ(read_string_arg("agent_request", json{{"cmd", nullptr}}, "cmd").error(),
            "invalid args `cmd` for command `agent_request`: invalid type: null, expected a string");
  EXPECT_EQ(read_bool_arg("chat_notify_set", json{{"enabled", "true"}}, "enabled").error(),
            "invalid args `enabled` for command `chat_notify_set`: invalid type: string \"true\", expected a boolean");
  // Unrelated keys next to the requested one do not cause an error.
  EXPECT_EQ(read_string_arg("agent_request", json{{"cmd", "status"}, {"other", 1}}, "cmd").value(), "status");
  EXPECT_FALSE(read_bool_arg("chat_notify_set", json{{"observed", false}}, "observed").value());
}

}  // namespace
}  // namespace quorvan::shell

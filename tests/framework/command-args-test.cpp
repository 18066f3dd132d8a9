/*
 * Pins the error and value behaviour of the framework's CommandArgs reader and of
 * describe_unexpected. A wrong-value message embeds the value's description and the expected kind.
 * A missing-key message names the command twice. Optional readers accept a key that is absent or
 * null. The error table picks one reader per row through a single-letter code.
 */
#include "framework/command-args.hpp"

#include <gtest/gtest.h>

namespace quorvan::framework {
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
  for (const auto& [text, expected] : cases) EXPECT_EQ(describe_unexpected(json::parse(text)), expected) << text;
}

// The shell's commands and the framework's read through the same reader: the same mistake gives
// the same text whichever command it is made in.
TEST(CommandArgs, MissingAndWrongTypesGiveTheExactTexts) {
  struct Case {
    std::string command;
    json args;
    std::string key;
    char kind;  // s: string, b: boolean, n: whole number, l: list of strings, o: optional string
    std::string error;
  };
  // Each row gives a command, its arguments, the key, the reader to use and the full expected
  // message.
  const std::vector<Case> cases = {
      {"qr_svg", json::object(), "text", 's',
       "invalid args `text` for command `qr_svg`: command qr_svg missing required key text"},
      // No arguments object at all reads as every key missing.
      {"qr_svg", json(), "text", 's',
       "invalid args `text` for command `qr_svg`: command qr_svg missing required key text"},
      {"agent_request", json{{"cmd", nullptr}}, "cmd", 's',
       "invalid args `cmd` for command `agent_request`: invalid type: null, expected a string"},
      {"chat_notify_set", json{{"enabled", "true"}}, "enabled", 'b',
       "invalid args `enabled` for command `chat_notify_set`: invalid type: string \"true\", expected a boolean"},
      {"chat_notify_set", json::object(), "keepPrivate", 'b',
       "invalid args `keepPrivate` for command `chat_notify_set`: command chat_notify_set missing required key "
       "keepPrivate"},
      {"dialog|message", json::object(), "message", 's',
       "invalid args `message` for command `dialog|message`: command dialog|message missing required key message"},
      {"event|listen", json{{"handler", -1}}, "handler", 'n',
       "invalid args `handler` for command `event|listen`: invalid type: integer `-1`, expected a whole number of "
       "at least 0"},
      {"path|join", json{{"paths", {"a", 5}}}, "paths", 'l',
       "invalid args `paths` for command `path|join`: invalid type: integer `5`, expected a list of strings"},
      {"path|join", json{{"paths", "a"}}, "paths", 'l',
       "invalid args `paths` for command `path|join`: invalid type: string \"a\", expected a list of strings"},
      {"dialog|open", json{{"title", 3}}, "title", 'o',
       "invalid args `title` for command `dialog|open`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    // CommandArgs keeps the command name so that each reader's message can include it.
    CommandArgs args(c.command, c.args);
    std::string error;
    // Every row here is a failure case. A letter outside the five kinds would leave error empty
    // and fail the comparison.
    switch (c.kind) {
      case 's': error = args.string(c.key).error(); break;
      case 'b': error = args.boolean(c.key).error(); break;
      case 'n': error = args.whole_number(c.key).error(); break;
      case 'l': error = args.string_list(c.key).error(); break;
      case 'o': error = args.optional_string(c.key).error(); break;
    }
    EXPECT_EQ(error, c.error) << c.command << " " << c.key;
  }
}

TEST(CommandArgs, ReadsValuesAndLetsOptionalKeysBeAbsentOrNull) {
  // One object covering every reader, including a null title and an extra "other" key.
  const json given = {{"cmd", "status"}, {"other", 1},          {"observed", false},
                      {"handler", 7},    {"paths", {"a", "b"}}, {"title", nullptr}};
  CommandArgs args("any", given);
  EXPECT_EQ(args.string("cmd").value(), "status");
  EXPECT_FALSE(args.boolean("observed").value());
  // whole_number yields an unsigned value, hence the 7u.
  EXPECT_EQ(args.whole_number("handler").value(), 7u);
  EXPECT_EQ(args.string_list("paths").value(), (std::vector<std::string>{"a", "b"}));
  // A null value and an absent key both read as nullopt for optional_string, although a wrong type
  // is still an error.
  EXPECT_EQ(args.optional_string("title").value(), std::nullopt);
  EXPECT_EQ(args.optional_string("absent").value(), std::nullopt);
  // optional_boolean returns the supplied default when the key is absent.
  EXPECT_TRUE(args.optional_boolean("absent", true).value());
  // value returns the raw JSON without any type check, and null JSON for an absent key.
  EXPECT_EQ(args.value("other"), json(1));
  EXPECT_EQ(args.value("absent"), json());
}

}  // namespace
}  // namespace quorvan::framework

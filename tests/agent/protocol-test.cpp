/*
 * Table tests for the line protocol, checking three things. build_request_line must give one exact
 * text per request. kQuitLine must be a fixed literal. classify_agent_line must put each incoming
 * line into one of three kinds: ignored, an event handed on unchanged, or a reply carrying an id
 * and either a success value or a failure text. The expected strings pin the wire format: keys
 * sorted byte by byte at every depth, cmd and id merged in among the arguments, arrays kept in
 * their order, fixed number and escape forms, and one trailing line feed.
 */
#include "agent/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvan::agent {
namespace {

using json = nlohmann::json;

// Builds arguments from literal JSON text, so a case can carry forms such as 1e2 or repeated keys
// exactly as a parser reads them.
json parse(const std::string& text) { return json::parse(text); }

TEST(RequestLine, ArgumentCases) {
  struct Case {
    const char* name;
    json args;
    const char* line;
  };
  // Every argument that is not an object gives the same line as null, because only an object's
  // members are merged in, and the request's own cmd and id overwrite any the object brings. Keys
  // compare as bytes, so "9" < "Zed" < "a" < "cmd" < "dx" < "i" < "ia" < "id" < "manual", and a
  // name beginning with a byte above 0x7f sorts after "z".
  const Case cases[] = {
      {"null", json(nullptr), "{\"cmd\":\"status\",\"id\":7}\n"},
      {"true", json(true), "{\"cmd\":\"status\",\"id\":7}\n"},
      {"number", json(5), "{\"cmd\":\"status\",\"id\":7}\n"},
      {"string", json("args"), "{\"cmd\":\"status\",\"id\":7}\n"},
      {"array", json::array({1, 2}), "{\"cmd\":\"status\",\"id\":7}\n"},
      {"empty object", json::object(), "{\"cmd\":\"status\",\"id\":7}\n"},
      {"own id and cmd lose", parse(R"({"id":"x","cmd":"other","keep":1})"),
       "{\"cmd\":\"status\",\"id\":7,\"keep\":1}\n"},
      {"sorted around cmd and id", parse(R"({"manual":true,"Zed":1,"9":0,"dx":2,"ia":3,"a":4,"i":5})"),
       "{\"9\":0,\"Zed\":1,\"a\":4,\"cmd\":\"status\",\"dx\":2,\"i\":5,\"ia\":3,\"id\":7,\"manual\":true}\n"},
      {"nested objects sorted, arrays kept", parse(R"({"z":{"b":[3,1,{"y":1,"x":2}],"a":{}},"e":[]})"),
       "{\"cmd\":\"status\",\"e\":[],\"id\":7,\"z\":{\"a\":{},\"b\":[3,1,{\"x\":2,\"y\":1}]}}\n"},
      {"control characters and a letter", json{{"text", "a\tb\nc\xc3\xa9\x01\"\\/"}},
       "{\"cmd\":\"status\",\"id\":7,\"text\":\"a\\tb\\nc\xc3\xa9\\u0001\\\"\\\\/\"}\n"},
      {"1e2 becomes 100.0", parse(R"({"n":1e2})"), "{\"cmd\":\"status\",\"id\":7,\"n\":100.0}\n"},
      {"100 stays", parse(R"({"n":100})"), "{\"cmd\":\"status\",\"id\":7,\"n\":100}\n"},
      {"0.1 stays", parse(R"({"n":0.1})"), "{\"cmd\":\"status\",\"id\":7,\"n\":0.1}\n"},
      {"non-ASCII name sorts last", json{{"\xc3\xa9", 1}, {"z", 2}},
       "{\"cmd\":\"status\",\"id\":7,\"z\":2,\"\xc3\xa9\":1}\n"},
  };
  // The case name is printed on failure because many cases share the same expected line.
  for (const auto& c : cases) {
    EXPECT_EQ(build_request_line(7, "status", c.args), c.line) << c.name;
  }
}

// 18446744073709551615 is 2^64 − 1, the largest id; it must print as plain digits. The command
// text is escaped like any other JSON string: quotes and the line feed become backslash forms.
TEST(RequestLine, CommandTextAndLargestNumber) {
  EXPECT_EQ(build_request_line(18446744073709551615ull, "pair.add \"x\"\n", json(nullptr)),
            "{\"cmd\":\"pair.add \\\"x\\\"\\n\",\"id\":18446744073709551615}\n");
}

TEST(QuitLine, IsExactlyTheLiteral) {
  EXPECT_EQ(kQuitLine, "{\"cmd\":\"shell.quit\"}\n");
  // 21 bytes: the 20 characters of the object plus the line feed, so nothing may be added or
  // reordered.
  EXPECT_EQ(kQuitLine.size(), 21u);
}

// What a line means: ignored, an event, or a reply with its outcome.
struct LineCase {
  std::string line;
  // kind decides which fields matter: id and value are read only for kSuccess and kFailure, so
  // event and ignored cases leave them at their defaults.
  enum Kind { kIgnored, kEvent, kSuccess, kFailure } kind;
  std::uint64_t id = 0;
  std::string value = {};  // the result as JSON text, or the failure text
};

// Rules read off the table. Success needs ok to be exactly the boolean true. Any other ok, or a
// missing one, fails with the fixed text, unless ok is false and error is a string, which is
// passed on even when empty. With a repeated key, the later value counts. Any "event" key makes
// the line an event, even beside an id. The id must be a non-negative integer that fits 64 bits,
// written with no fraction or exponent. Surrounding blanks and a carriage return are allowed.
// Anything but one whole JSON object is ignored.
TEST(ClassifyLine, Table) {
  const LineCase cases[] = {
      {R"({"id":5,"ok":true,"result":{"a":1}})", LineCase::kSuccess, 5, R"({"a":1})"},
      {R"({"id":5,"ok":true})", LineCase::kSuccess, 5, "null"},
      {R"({"id":5,"ok":true,"result":2,"error":"ignored"})", LineCase::kSuccess, 5, "2"},
      {R"({"id":0,"ok":true,"result":[]})", LineCase::kSuccess, 0, "[]"},
      {R"({"id":18446744073709551615,"ok":true})", LineCase::kSuccess, 18446744073709551615ull, "null"},
      {R"({"id":5,"ok":1,"result":2})", LineCase::kFailure, 5, "the agent reported an error"},
      {R"({"id":5,"ok":"true","result":2})", LineCase::kFailure, 5, "the agent reported an error"},
      {R"({"id":5,"result":2})", LineCase::kFailure, 5, "the agent reported an error"},
      {R"({"id":5,"ok":false,"error":"disk full"})", LineCase::kFailure, 5, "disk full"},
      {R"({"id":5,"ok":false,"error":""})", LineCase::kFailure, 5, ""},
      {R"({"id":5,"ok":false,"error":{"code":1}})", LineCase::kFailure, 5, "the agent reported an error"},
      {R"({"id":5,"ok":false,"error":"the agent is not running"})", LineCase::kFailure, 5, "the agent is not running"},
      {R"({"id":5,"ok":false,"ok":true})", LineCase::kSuccess, 5, "null"},  // the later one counts
      {R"({"id":5,"id":6,"ok":true})", LineCase::kSuccess, 6, "null"},
      {"{\"id\":5,\"ok\":true}\r", LineCase::kSuccess, 5, "null"},
      {" \t{\"id\":5,\"ok\":true}\t ", LineCase::kSuccess, 5, "null"},
      {R"({"event":"chat.new","id":5,"ok":true})", LineCase::kEvent},
      {R"({"event":null,"id":5,"ok":true})", LineCase::kEvent},
      {R"({"event":"qr","data":"x"})", LineCase::kEvent},
      {R"({"id":"5","ok":true})", LineCase::kIgnored},
      {R"({"id":5.0,"ok":true})", LineCase::kIgnored},
      {R"({"id":5e0,"ok":true})", LineCase::kIgnored},
      {R"({"id":-5,"ok":true})", LineCase::kIgnored},
      {R"({"id":18446744073709551616,"ok":true})", LineCase::kIgnored},
      {R"({"ok":true})", LineCase::kIgnored},
      {R"({"id":null,"ok":true})", LineCase::kIgnored},
      {"", LineCase::kIgnored},
      {"\r", LineCase::kIgnored},
      {"[1,2]", LineCase::kIgnored},
      {"5", LineCase::kIgnored},
      {"not json", LineCase::kIgnored},
      {R"({"id":5,"ok":true} {"id":6,"ok":true})", LineCase::kIgnored},
      {R"({"id":5,"ok":true)", LineCase::kIgnored},
      {std::string(200, '[') + std::string(200, ']'), LineCase::kIgnored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    AgentLine got = classify_agent_line(c.line);
    switch (c.kind) {
      case LineCase::kIgnored: EXPECT_TRUE(std::holds_alternative<IgnoredLine>(got)); break;
      case LineCase::kEvent: {
        auto* event = std::get_if<AgentEvent>(&got);
        ASSERT_NE(event, nullptr);
        // Equal to the whole parsed line, so the id and ok fields stay inside the event.
        EXPECT_EQ(event->event, json::parse(c.line));  // handed on whole and unchanged
        break;
      }
      case LineCase::kSuccess:
      case LineCase::kFailure: {
        auto* reply = std::get_if<AgentReply>(&got);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->id, c.id);
        if (c.kind == LineCase::kSuccess) {
          ASSERT_TRUE(reply->outcome.has_value());
          // Compared as parsed JSON, not as text, so spacing in the expected value does not
          // matter.
          EXPECT_EQ(*reply->outcome, json::parse(c.value));
        } else {
          ASSERT_FALSE(reply->outcome.has_value());
          EXPECT_EQ(reply->outcome.error(), c.value);
        }
        break;
      }
    }
  }
}

}  // namespace
}  // namespace quorvan::agent

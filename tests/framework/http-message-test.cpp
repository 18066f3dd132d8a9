// The HTTP pieces of the local-file server: request heads, byte ranges, escapes, types.
#include "framework/http-message.hpp"

#include <gtest/gtest.h>

namespace quorvan::framework::http {
namespace {

TEST(HttpRange, AnswersEachFormOfTheRangeHeader) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    RangeKind kind;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  };
  // Traced on a 100-byte body: "bytes=-20" is a suffix of 20 bytes, giving 80 to 99;
  // "bytes=90-200" is clipped to end at 99. A first byte at or past the size, or a zero-length
  // suffix, is unsatisfiable. Malformed, reversed, multi-range, non-"bytes" and overflowing forms
  // fall back to the whole body rather than failing the request.
  const std::vector<Case> cases = {
      {std::nullopt, 100, RangeKind::Whole},
      {"bytes=0-9", 100, RangeKind::Part, 0, 9},
      {"bytes=10-", 100, RangeKind::Part, 10, 99},
      {"bytes=90-200", 100, RangeKind::Part, 90, 99},  // clipped to the body
      {"bytes=-20", 100, RangeKind::Part, 80, 99},     // the last 20 bytes
      {"bytes=-500", 100, RangeKind::Part, 0, 99},
      {"bytes=99-99", 100, RangeKind::Part, 99, 99},
      {"BYTES = 5-6", 100, RangeKind::Part, 5, 6},
      {"bytes=100-", 100, RangeKind::Unsatisfiable},
      {"bytes=150-160", 100, RangeKind::Unsatisfiable},
      {"bytes=-0", 100, RangeKind::Unsatisfiable},
      {"bytes=0-", 0, RangeKind::Unsatisfiable},  // an empty body has no bytes to give
      {"bytes=9-3", 100, RangeKind::Whole},       // invalid: ignored
      {"bytes=0-1,5-6", 100, RangeKind::Whole},   // several ranges: the whole body instead
      {"items=0-1", 100, RangeKind::Whole},
      {"bytes=a-b", 100, RangeKind::Whole},
      {"bytes=-", 100, RangeKind::Whole},
      {"bytes=99999999999999999999-", 100, RangeKind::Whole},  // overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)") + " of " + std::to_string(c.size));
    // The optional<string> is rewrapped as an optional<string_view> that points into the case's
    // own string, which outlives the call.
    auto answer = parse_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
    EXPECT_EQ(answer.kind, c.kind);
    // The bounds are meaningful only for a Part answer, so they are checked only then.
    if (c.kind == RangeKind::Part) {
      EXPECT_EQ(answer.range.first, c.first);
      EXPECT_EQ(answer.range.last, c.last);
    }
  }
}

TEST(HttpRequestHead, ReadsWellFormedHeadsAndRefusesTheRest) {
  // The target stays percent-escaped; header names match without regard to case, and the value is
  // trimmed of the spaces around it.
  auto ok = parse_request_head("GET /t/%2Fa HTTP/1.1\r\nHost: 127.0.0.1:5\r\nRange:  bytes=0-1 \r\n\r\n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->method, "GET");
  EXPECT_EQ(ok->target, "/t/%2Fa");
  EXPECT_EQ(ok->single("host"), "127.0.0.1:5");
  EXPECT_EQ(ok->single("RANGE"), "bytes=0-1");
  EXPECT_TRUE(ok->keep_alive());

  // A header sent twice is kept, but single() refuses to choose between the values and returns
  // nullopt.
  auto twice = parse_request_head("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->single("Host"), std::nullopt);

  // HTTP/1.0 closes by default unless Keep-Alive is asked for; in 1.1, a "close" token anywhere in
  // the Connection list ends keep-alive.
  EXPECT_FALSE(parse_request_head("GET / HTTP/1.0\r\n\r\n")->keep_alive());
  EXPECT_TRUE(parse_request_head("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n")->keep_alive());
  EXPECT_FALSE(parse_request_head("GET / HTTP/1.1\r\nConnection: foo, close\r\n\r\n")->keep_alive());

  // Every head here must be refused. The NUL case is built with an explicit length of 20 so that
  // the embedded NUL byte is kept; the last case holds a single header value of kMaxHeadSize
  // bytes, so the whole head exceeds the limit.
  const std::vector<std::string> bad = {
      "GET / HTTP/1.1\r\n",  // no blank line
      "GET /\r\n\r\n",       // no version
      "GET / HTTP/2.0\r\n\r\n",
      "GET  / HTTP/1.1\r\n\r\n",  // empty target
      "G(T / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nHost 1\r\n\r\n",    // no colon
      "GET / HTTP/1.1\r\nHost : 1\r\n\r\n",  // space before the colon
      "GET / HTTP/1.1\r\n folded\r\n\r\n",   // a folded line
      "GET / HTTP/1.1\nHost: 1\n\n",         // bare line feeds
      std::string("GET /\0 HTTP/1.1\r\n\r\n", 20),
      "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadSize, 'a') + "\r\n\r\n",
  };
  for (const auto& head : bad) {
    SCOPED_TRACE(head.substr(0, 40));
    EXPECT_FALSE(parse_request_head(head));
  }
}

TEST(HttpEscapes, DecodeOnceAndRefuseBrokenOrNulEscapes) {
  EXPECT_EQ(percent_decode("%2Fhome%2Fu%2Fa%20b.jpg"), "/home/u/a b.jpg");
  // "%25" decodes to "%", and the resulting "%2F" is left as it is; decoding twice would turn it
  // into a slash.
  EXPECT_EQ(percent_decode("%252F"), "%2F");  // decoded once only
  // '+' is kept as it is, because this is path decoding and not form decoding.
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  // Lowercase hex digits are accepted, and the bytes come out unchanged, here the three UTF-8
  // bytes of one character.
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
  EXPECT_EQ(percent_decode("%"), std::nullopt);
  EXPECT_EQ(percent_decode("%2"), std::nullopt);
  EXPECT_EQ(percent_decode("%zz"), std::nullopt);
  // An escaped NUL is refused, so a decoded path cannot be cut short at a zero byte.
  EXPECT_EQ(percent_decode("a%00b"), std::nullopt);
  // Only '~', '.', '-', '_' and alphanumerics stay as they are; the slash, the space and each
  // UTF-8 byte of "ü" are escaped.
  EXPECT_EQ(percent_encode("/a b/ü~.-_"), "%2Fa%20b%2F%C3%BC~.-_");
  EXPECT_EQ(percent_decode(percent_encode("/x/%2F/?#&")), "/x/%2F/?#&");
}

TEST(HttpTypes, FollowTheExtensionWithoutCase) {
  EXPECT_EQ(content_type_for("/g/a.JPG"), "image/jpeg");
  EXPECT_EQ(content_type_for("clip.mp4"), "video/mp4");
  EXPECT_EQ(content_type_for("clip.webm"), "video/webm");
  EXPECT_EQ(content_type_for("voice.ogg"), "audio/ogg");
  // Only the last path component's extension counts: the dot in "a.b" is in a folder name, and a
  // name that only starts with a dot has no extension.
  EXPECT_EQ(content_type_for("/a.b/README"), "application/octet-stream");
  EXPECT_EQ(content_type_for(".hidden"), "application/octet-stream");
}

}  // namespace
}  // namespace quorvan::framework::http

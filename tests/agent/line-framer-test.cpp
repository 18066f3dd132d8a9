#include "agent/line-framer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvan::agent {
namespace {

struct Framed {
  std::vector<std::string> lines;
  bool stopped_early = false;
};

// Feeds `output` in chunks of `chunk` bytes, then ends it.
Framed frame(const std::string& output, std::size_t chunk) {
  Framed out;
  LineFramer framer;
  auto on_line = [&](std::string_view line) {
    out.lines.emplace_back(line);
    return true;
  };
  for (std::size_t at = 0; at < output.size(); at += chunk) {
    if (!framer.feed(std::string_view(output).substr(at, chunk), on_line)) {
      out.stopped_early = true;
      return out;
    }
  }
  framer.finish(on_line);
  return out;
}

TEST(LineFramer, SameLinesWhateverTheChunking) {
  struct Case {
    std::string output;
    std::vector<std::string> lines;
    bool stops = false;
  };
  const Case cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},  // a CR elsewhere stays
      {"a\r\r\n", {"a\r"}},  // only one CR goes with the LF
      {"\n\r\n", {"", ""}},
      {"last", {"last"}},              // no line feed at the end
      {"x\nlast\r", {"x", "last\r"}},  // a CR that no LF follows stays
      {"x\n", {"x"}},                  // nothing after the last LF: no extra line
      {"", {}},
      {"ok\n\xff\nnever\n", {"ok"}, true},
      {"ok\n\xc3", {"ok"}},  // a truncated last line is refused at the end
      {"caf\xc3\xa9\n", {"caf\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 8192u}) {
      SCOPED_TRACE(testing::Message() << "output " << testing::PrintToString(c.output) << " chunk " << chunk);
      Framed got = frame(c.output, chunk);
      EXPECT_EQ(got.lines, c.lines);
      EXPECT_EQ(got.stopped_early, c.stops);
    }
  }
}

TEST(LineFramer, LongLinesHaveNoLimit) {
  std::string big(1 << 20, 'x');
  Framed got = frame(big + "\n" + big, 8192);
  ASSERT_EQ(got.lines.size(), 2u);
  EXPECT_EQ(got.lines[0], big);
  EXPECT_EQ(got.lines[1], big);
}

TEST(LineFramer, StopsWhenTheHandlerSaysSo) {
  LineFramer framer;
  int seen = 0;
  EXPECT_FALSE(framer.feed("a\nb\nc\n", [&](std::string_view) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
  EXPECT_FALSE(framer.feed("d\n", [&](std::string_view) { return ++seen > 0; }));
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace quorvan::agent

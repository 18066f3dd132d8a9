// Feeds arbitrary agent output through the line framing (cut into arbitrary chunks) and the line
// classifier, and checks what must hold for any input: no crash, no line containing a line feed,
// every delivered line valid UTF-8, the same lines whatever the chunking, and every event or
// reply consistent with the line it came from.
#include "agent/line-framer.hpp"
#include "agent/protocol.hpp"
#include "support/json-wire.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorvan::agent::AgentEvent;
using quorvan::agent::AgentReply;
using quorvan::agent::LineFramer;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> frame(std::string_view output, const std::uint8_t* cuts, std::size_t cut_count) {
  std::vector<std::string> lines;
  LineFramer framer;
  auto on_line = [&](std::string_view line) {
    check(line.find('\n') == std::string_view::npos);
    check(quorvan::support::is_valid_utf8(line));
    lines.emplace_back(line);
    return true;
  };
  std::size_t at = 0;
  for (std::size_t i = 0; at < output.size(); ++i) {
    const std::size_t size = cut_count ? 1 + cuts[i % cut_count] % 64 : output.size();
    if (!framer.feed(output.substr(at, size), on_line)) return lines;
    at += size;
  }
  framer.finish(on_line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first bytes choose the chunk sizes; the rest is the agent's output.
  const std::size_t cut_count = size ? data[0] % 8 : 0;
  if (size < 1 + cut_count) return 0;
  const std::uint8_t* cuts = data + 1;
  std::string_view output(reinterpret_cast<const char*>(data + 1 + cut_count), size - 1 - cut_count);

  const auto whole = frame(output, nullptr, 0);
  const auto chunked = frame(output, cuts, cut_count);
  check(whole == chunked);

  for (const auto& line : whole) {
    auto classified = quorvan::agent::classify_agent_line(line);
    if (auto* event = std::get_if<AgentEvent>(&classified)) {
      check(event->event.is_object() && event->event.contains("event"));
      // What is handed on can always be written back on the wire.
      auto again = quorvan::support::read_json(quorvan::support::write_wire_json(event->event));
      check(again.has_value() && *again == event->event);
    } else if (auto* reply = std::get_if<AgentReply>(&classified)) {
      if (reply->outcome) {
        auto again = quorvan::support::read_json(quorvan::support::write_wire_json(*reply->outcome));
        check(again.has_value());
      }
    }
  }
  return 0;
}

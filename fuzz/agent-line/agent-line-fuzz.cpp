// Feeds arbitrary agent output through the line framing (cut into arbitrary chunks) and the line
// classifier, and checks what must hold for any input: no crash, no line containing a line feed,
// every delivered line valid UTF-8, the same lines whatever the chunking, and every event or
// reply consistent with the line it came from. The JSON reader is also checked against
// nlohmann's own parser (with the same nesting limit): both must accept the same documents and
// give the same values.
#include "agent/line-framer.hpp"
#include "agent/protocol.hpp"
#include "support/json-wire.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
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

// nlohmann's DOM builder behind a nesting limit: the reference the fast reader must agree with.
class ReferenceBuilder {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit ReferenceBuilder(json& result) : dom_(result, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return ++depth_ <= quorvan::support::kMaxJsonDepth && dom_.start_object(n); }
  bool key(string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= quorvan::support::kMaxJsonDepth && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int depth_ = 0;
};

std::optional<nlohmann::json> reference_read(std::string_view text) {
  nlohmann::json result;
  ReferenceBuilder builder(result);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return result;
}

void check_reader_agrees(std::string_view text) {
  auto ours = quorvan::support::read_json(text);
  if (text.find('\0') != std::string_view::npos) {
    // nlohmann takes a NUL byte for the end of the input; JSON allows it nowhere.
    check(!ours);
    return;
  }
  auto reference = reference_read(text);
  check(ours.has_value() == reference.has_value());
  if (ours) {
    // The written form tells integers, unsigned integers and doubles apart, unlike ==.
    check(quorvan::support::write_wire_json(*ours) == quorvan::support::write_wire_json(*reference));
  }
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

  check_reader_agrees(output);
  for (const auto& line : whole) {
    check_reader_agrees(line);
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

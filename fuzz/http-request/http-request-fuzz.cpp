// Feeds arbitrary bytes to the local-file server's HTTP reading: the request head, the Range
// header and the percent-decoding of paths. What must hold for any input: no crash, a request
// that is read has a token method, a target without spaces and well-formed header names, a range
// that is answered lies inside the body, and a decoded path never holds a NUL byte.
#include "framework/http-message.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = quorvan::framework::http;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto request = http::parse_request_head(input)) {
    check(!request->method.empty());
    check(request->target.find(' ') == std::string::npos);
    for (const auto& [name, value] : request->headers) {
      check(!name.empty() && name.find(':') == std::string::npos);
      check(value.find('\r') == std::string::npos && value.find('\n') == std::string::npos);
    }
    (void)request->keep_alive();
    (void)request->single("Host");
  }

  // The first eight bytes choose a body size; the rest is the Range header's value.
  std::uint64_t body = 0;
  if (size >= 8) std::memcpy(&body, data, 8);
  body %= (1ull << 40);
  const std::string_view header = size >= 8 ? input.substr(8) : input;
  const auto range = http::parse_range(header, body);
  if (range.kind == http::RangeKind::Part) {
    check(range.range.first <= range.range.last);
    check(range.range.last < body);
  }

  if (auto decoded = http::percent_decode(input)) {
    check(decoded->find('\0') == std::string::npos);
    check(decoded->size() <= input.size());
    check(http::percent_decode(http::percent_encode(*decoded)) == decoded);
  }
  return 0;
}

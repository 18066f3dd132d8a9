#pragma once
// The small part of HTTP/1.1 that the local-file server speaks: reading a request head, byte
// ranges, percent-decoding, content types, and writing a response head.
#include "support/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::framework::http {

// The longest request head accepted, request line and headers together.
inline constexpr std::size_t kMaxHeadSize = std::size_t{16} * 1024;

struct Request {
  std::string method;
  std::string target;
  int minor_version = 1;  // HTTP/1.<minor>
  std::vector<std::pair<std::string, std::string>> headers;

  // The values of every header of that name (compared without case), in order.
  std::vector<std::string_view> all(std::string_view name) const;
  // The value when the header occurs exactly once.
  std::optional<std::string_view> single(std::string_view name) const;
  // Whether the connection stays open after the answer (HTTP/1.1 unless "close"; 1.0 only with
  // "keep-alive").
  bool keep_alive() const;
};

// `head` is everything up to and including the blank line that ends it. Fails on anything that
// is not a well-formed HTTP/1.0 or 1.1 request head.
[[nodiscard]] Result<Request> parse_request_head(std::string_view head);

// Decodes %XX escapes ("+" stays "+"). nullopt for a broken escape or an escaped NUL.
std::optional<std::string> percent_decode(std::string_view text);
// Escapes every byte except A-Z a-z 0-9 - _ . ~ (so "/" becomes %2F).
std::string percent_encode(std::string_view text);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

enum class RangeKind { Whole, Part, Unsatisfiable };

struct RangeAnswer {
  RangeKind kind = RangeKind::Whole;
  ByteRange range;
};

// The answer to a Range header for a body of `size` bytes: a single satisfiable byte range gives
// Part (clipped to the body); a syntactically valid set that no byte satisfies gives
// Unsatisfiable; no header, another unit, several ranges or a malformed value give Whole.
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size);

// The media type by the file name's extension (without case); application/octet-stream when
// unknown.
std::string_view content_type_for(std::string_view file_name);

std::string_view reason_phrase(int status);

// "HTTP/1.1 <status> <reason>\r\n" followed by the headers and the blank line.
std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace quorvan::framework::http

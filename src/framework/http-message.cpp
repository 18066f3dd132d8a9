/*
 * Parses HTTP/1.0 and 1.1 request heads strictly and builds response heads, with small helpers for
 * ranges, percent escapes and media types. parse_request_head splits the head into CRLF lines,
 * validates the request line and each header, and copies the pieces into a Request. The Request's
 * all, single and keep_alive methods then look up headers without regard to case. Only ASCII
 * letters are folded, so any other byte must match exactly.
 */
#include "framework/http-message.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace quorvan::framework::http {
namespace {

// ASCII-only folding; every other byte, including UTF-8, passes through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The size check comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// RFC 9110 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty text is not a token, so a request line starting with a space fails as a malformed
// method.
bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// Strips only spaces and tabs, the optional whitespace of HTTP; CR and LF are kept.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits are checked first, so signs, spaces and letters are all refused.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflow, e.g. "18446744073709551616", gives result_out_of_range and so nullopt;
  // parse_range then answers Whole.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string_view> Request::all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) values.emplace_back(value);
  }
  return values;
}

std::optional<std::string_view> Request::single(std::string_view name) const {
  auto values = all(name);
  // A header that appears twice counts as absent, e.g. two Host headers make the Host check fail.
  if (values.size() != 1) return std::nullopt;
  return values.front();
}

bool Request::keep_alive() const {
  bool close = false;
  bool keep = false;
  for (std::string_view value : all("Connection")) {
    // Each value is a comma list, e.g. "keep-alive, Upgrade" sets keep from its first option.
    while (!value.empty()) {
      auto comma = value.find(',');
      std::string_view option = trim(value.substr(0, comma));
      if (equals_ignoring_case(option, "close")) close = true;
      if (equals_ignoring_case(option, "keep-alive")) keep = true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  // close wins when both options appear.
  if (close) return false;
  // HTTP/1.0 without "keep-alive" gives false; HTTP/1.1 without "close" gives true.
  return minor_version >= 1 || keep;
}

Result<Request> parse_request_head(std::string_view head) {
  // The size is checked first, so an oversized head fails as too large even if it is also
  // incomplete.
  if (head.size() > kMaxHeadSize) return fail("request head too large");
  if (!head.ends_with("\r\n\r\n")) return fail("incomplete request head");
  head.remove_suffix(2);  // the blank line; every line below still ends in CRLF

  // Consumes head one line at a time and returns nullopt once no CRLF is left.
  auto next_line = [&head]() -> std::optional<std::string_view> {
    auto end = head.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    return line;
  };

  auto line = next_line();
  if (!line) return fail("no request line");
  Request request;
  auto first_space = line->find(' ');
  auto last_space = line->rfind(' ');
  // "GET /a HTTP/1.1" has spaces at 3 and 6, giving "GET", "/a" and "HTTP/1.1". With only one
  // space the two positions are equal and the line is refused.
  if (first_space == std::string_view::npos || first_space == last_space) return fail("malformed request line");
  std::string_view method = line->substr(0, first_space);
  std::string_view target = line->substr(first_space + 1, last_space - first_space - 1);
  std::string_view version = line->substr(last_space + 1);
  if (!is_token(method)) return fail("malformed method");
  // The target spans every byte between the first and last spaces, so "GET /a b HTTP/1.1" leaves
  // "/a b" and its inner space is refused here. Bytes above 0x7f are allowed.
  if (target.empty() || std::any_of(target.begin(), target.end(),
                                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return fail("malformed request target");
  }
  // Versions must match exactly, so "http/1.1" is refused.
  if (version == "HTTP/1.1") {
    request.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    request.minor_version = 0;
  } else {
    return fail("unsupported HTTP version");
  }
  request.method = std::string(method);
  request.target = std::string(target);

  // An empty line inside the head has no colon and fails as a malformed header line.
  while (!head.empty()) {
    auto header = next_line();
    if (!header) return fail("malformed header line");
    auto colon = header->find(':');
    if (colon == std::string_view::npos) return fail("malformed header line");
    std::string_view name = header->substr(0, colon);
    // No space before the colon and no folded lines: both are old ways to smuggle headers.
    if (!is_token(name)) return fail("malformed header name");
    // An empty value is allowed.
    std::string_view value = trim(header->substr(colon + 1));
    // A lone CR or LF inside a line, which the CRLF split leaves in place, is refused, as is NUL.
    if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; })) {
      return fail("malformed header value");
    }
    // Repeated headers are all kept, in order, so all() and single() can see the repeats.
    request.headers.emplace_back(std::string(name), std::string(value));
  }
  return request;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two hex digits must follow the '%': "%4" at the end gives i+2 == size and fails.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2*16+15 = 47, '/'; hex digits may be in either case.
      c = static_cast<char>(high * 16 + low);
      // Both an escaped and a literal NUL are refused, so a decoded path never holds one.
      if (c == '\0') return std::nullopt;
      i += 2;
    } else if (c == '\0') {
      return std::nullopt;
    }
    out.push_back(c);
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // In the worst case every byte becomes three.
  out.reserve(text.size() * 3);
  for (char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~';
    if (plain) {
      out.push_back(c);
    } else {
      auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      // The byte is taken as unsigned so high bytes index the table correctly, e.g. 0xE9 becomes
      // "%E9".
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out;
}

RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  RangeAnswer whole;
  if (!header) return whole;
  std::string_view value = trim(*header);
  auto equals = value.find('=');
  // The unit is compared without case, so "Bytes=0-9" is accepted.
  if (equals == std::string_view::npos || !equals_ignoring_case(trim(value.substr(0, equals)), "bytes")) return whole;
  std::string_view spec = trim(value.substr(equals + 1));
  // Several ranges would need a multipart answer; the whole body is an allowed answer instead.
  if (spec.find(',') != std::string_view::npos) return whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = trim(spec.substr(0, dash));
  std::string_view last_text = trim(spec.substr(dash + 1));

  if (first_text.empty()) {
    // A suffix: the last N bytes.
    auto count = parse_number(last_text);
    if (!count) return whole;
    if (*count == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
    // For a body of 1000 bytes, "-500" gives bytes 500 to 999, and "-5000" is clipped to 0 to 999.
    std::uint64_t n = std::min(*count, size);
    return {RangeKind::Part, {size - n, size - 1}};
  }
  auto first = parse_number(first_text);
  if (!first) return whole;
  // With no last position the range runs to the end of the body. For an empty body last is 0, but
  // the check below then answers Unsatisfiable.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto given = parse_number(last_text);
    // A reversed range such as "500-100" is malformed and gives Whole. "500-5000" on 1000 bytes is
    // clipped to 500 to 999.
    if (!given || *given < *first) return whole;
    last = std::min(*given, last);
  }
  // This check follows the parse of the last position, so "1000-x" gives Whole, while "1000-" on
  // 1000 bytes is unsatisfiable.
  if (*first >= size) return {RangeKind::Unsatisfiable, {}};
  return {RangeKind::Part, {*first, last}};
}

std::string_view content_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes{{
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"png", "image/png"},       {"gif", "image/gif"},
      {"webp", "image/webp"},      {"avif", "image/avif"},     {"heic", "image/heic"},     {"heif", "image/heif"},
      {"bmp", "image/bmp"},        {"tif", "image/tiff"},      {"tiff", "image/tiff"},     {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},        {"m4v", "video/mp4"},       {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"ogv", "video/ogg"},       {"mp3", "audio/mpeg"},      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},        {"wav", "audio/wav"},       {"ogg", "audio/ogg"},       {"opus", "audio/ogg"},
      {"weba", "audio/webm"},      {"pdf", "application/pdf"},
  }};
  auto slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  auto dot = file_name.rfind('.');
  // A name whose only dot is its first character, such as ".png", has no extension. "file." has an
  // empty one that matches nothing.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string_view extension = file_name.substr(dot + 1);
  // A linear scan without case, so "PHOTO.JPG" gives image/jpeg.
  for (const auto& [ext, type] : kTypes) {
    if (equals_ignoring_case(ext, extension)) return type;
  }
  return "application/octet-stream";
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Any status not listed gets "Unknown" as its phrase.
    default: return "Unknown";
  }
}

std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  // response_head(206, {{"Content-Length", "10"}}) gives "HTTP/1.1 206 Partial
  // Content\r\nContent-Length: 10\r\n\r\n". Names and values are copied verbatim, and nothing here
  // escapes them.
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  for (const auto& [name, value] : headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace quorvan::framework::http

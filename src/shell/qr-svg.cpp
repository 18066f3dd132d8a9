/*
 * Turns text into a QR code at level M and renders it as SVG. plan_symbol picks the smallest
 * version whose capacity holds the cheapest split of the text into numeric, alphanumeric and byte
 * segments, recomputed for each version range because the count-field widths differ.
 * encode_qr_symbol hands that version and those segments to libqrencode and copies its module
 * grid, and qr_symbol_svg draws the grid with a quiet zone.
 */
#include "shell/qr-svg.hpp"

#include <qrencode.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace quorvan::shell {
namespace {

constexpr std::string_view kTooLong = "data too long";

// The values index count_bits and kEncoderMode, so their order must stay numeric, alphanumeric,
// byte.
enum Mode : int { kNumeric = 0, kAlnum = 1, kByte = 2 };
constexpr int kModes = 3;

// Level-M data codewords of versions 1 to 40 (ISO/IEC 18004, table 7).
constexpr std::array<int, 41> kDataCodewordsM = {0,    16,   28,   44,   64,   86,   108,  124,  154,  182,  216,
                                                 254,  290,  334,  365,  415,  453,  507,  563,  627,  669,  714,
                                                 782,  860,  914,  1000, 1062, 1128, 1193, 1267, 1373, 1455, 1541,
                                                 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};

// Character-count field widths by mode, for the version ranges 1-9, 10-26 and 27-40.
struct VersionRange {
  int first;
  int last;
  std::array<int, kModes> count_bits;
};
constexpr std::array<VersionRange, 3> kRanges = {{
    {1, 9, {10, 9, 8}},
    {10, 26, {12, 11, 16}},
    {27, 40, {14, 13, 16}},
}};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_alnum(unsigned char c) {
  if (is_digit(c) || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case ' ':
    case '$':
    case '%':
    case '*':
    case '+':
    case '-':
    case '.':
    case '/':
    case ':': return true;
    default: return false;
  }
}

struct Segment {
  Mode mode;
  std::size_t begin;
  std::size_t size;
};

// Mode indicator (4 bits), count field, then data. Numeric, seven digits in versions 1-9: 10*2 + 4
// = 24 data bits, plus 4 + 10 = 38.
long long segment_bits(const Segment& s, const std::array<int, kModes>& count_bits) {
  const auto n = static_cast<long long>(s.size);
  long long data = 0;
  switch (s.mode) {
    case kNumeric: data = 10 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 == 1 ? 4 : 7); break;
    case kAlnum: data = 11 * (n / 2) + 6 * (n % 2); break;
    case kByte: data = 8 * n; break;
  }
  return 4 + count_bits[s.mode] + data;
}

// Shortest split into mode segments for one set of count-field widths. Costs are kept in sixths
// of a bit so that numeric (10/3 bits) and alphanumeric (11/2 bits) characters add up exactly;
// a segment's cost is rounded up to whole bits where it ends.
std::vector<Segment> shortest_segments(std::string_view bytes, const std::array<int, kModes>& count_bits) {
  const std::size_t n = bytes.size();
  if (n == 0) return {};
  // Far enough below the maximum that adding a head or a step cost to it cannot overflow.
  constexpr long long kNone = std::numeric_limits<long long>::max() / 4;
  std::array<long long, kModes> head{};
  // A segment's opening cost in sixths: byte in versions 1-9 is (4 + 8) * 6 = 72.
  for (int m = 0; m < kModes; ++m) head[m] = (4 + count_bits[m]) * 6LL;
  // from[i][m]: the mode of character i on the cheapest path that is in mode m after it.
  std::vector<std::array<int, kModes>> from(n);
  std::array<long long, kModes> prev = head;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::array<long long, kModes> cur{kNone, kNone, kNone};
    from[i] = {-1, -1, -1};
    // 48 sixths = 8 bits per byte; alphanumeric adds 33 (5.5 bits), numeric 20 (10/3 bits).
    cur[kByte] = prev[kByte] + 48;
    from[i][kByte] = kByte;
    if (is_alnum(c)) {
      cur[kAlnum] = prev[kAlnum] + 33;
      from[i][kAlnum] = kAlnum;
    }
    if (is_digit(c)) {
      cur[kNumeric] = prev[kNumeric] + 20;
      from[i][kNumeric] = kNumeric;
    }
    // Ending the segment after this character and opening one in another mode.
    const std::array<long long, kModes> ended = cur;
    for (int to = 0; to < kModes; ++to) {
      for (int was = 0; was < kModes; ++was) {
        if (was == to || ended[was] >= kNone) continue;
        // Rounding the ended segment up to whole bits matches its real length. Numeric in versions
        // 1-9: head 84, one digit gives 104 sixths, rounded to 108 = 18 bits, which is 4 + 10 + 4.
        const long long cost = (ended[was] + 5) / 6 * 6 + head[to];
        if (cost < cur[to]) {
          cur[to] = cost;
          from[i][to] = was;
        }
      }
    }
    prev = cur;
  }
  // Starts at byte and needs a strictly smaller whole-bit cost to move, so a tie with byte keeps
  // byte.
  int mode = kByte;
  for (int m = 0; m < kModes; ++m) {
    if ((prev[m] + 5) / 6 < (prev[mode] + 5) / 6) mode = m;
  }
  std::vector<Mode> modes(n);
  // Walks back from the end: the mode of character i is also the state after character i - 1, so
  // it indexes the row before it.
  for (std::size_t i = n; i-- > 0;) {
    mode = from[i][mode];
    modes[i] = static_cast<Mode>(mode);
  }
  // Runs of equal mode become one segment each, with its start offset and length.
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < n; ++i) {
    if (segments.empty() || segments.back().mode != modes[i]) {
      segments.push_back({modes[i], i, 0});
    }
    ++segments.back().size;
  }
  return segments;
}

long long total_bits(const std::vector<Segment>& segments, const std::array<int, kModes>& count_bits) {
  long long bits = 0;
  for (const auto& s : segments) bits += segment_bits(s, count_bits);
  return bits;
}

struct Plan {
  int version;
  std::vector<Segment> segments;
};

// Ranges are tried smallest first, and within a range versions upward, so the first fit is the
// smallest version.
std::optional<Plan> plan_symbol(std::string_view bytes) {
  for (const auto& range : kRanges) {
    auto segments = shortest_segments(bytes, range.count_bits);
    const long long bits = total_bits(segments, range.count_bits);
    for (int v = range.first; v <= range.last; ++v) {
      // Capacity is the data codewords times 8: version 1 holds 16 * 8 = 128 bits.
      if (bits <= kDataCodewordsM[v] * 8LL) return Plan{v, std::move(segments)};
    }
  }
  return std::nullopt;
}

void append_number(std::string& out, int value) {
  char buffer[16];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

std::string encoder_error(int code) {
  // ERANGE is reported with the same text as the plan's own capacity check.
  if (code == ERANGE) return std::string(kTooLong);
  return std::strerror(code);
}

}  // namespace

// -1 for a version outside 1 to 40.
long long qr_data_bits(std::string_view bytes, int version) {
  for (const auto& range : kRanges) {
    if (version >= range.first && version <= range.last) {
      return total_bits(shortest_segments(bytes, range.count_bits), range.count_bits);
    }
  }
  return -1;
}

Result<QrSymbol> encode_qr_symbol(std::string_view bytes) {
  const auto plan = plan_symbol(bytes);
  if (!plan) return fail(std::string(kTooLong));

  // The version is fixed to the plan's rather than left for the encoder to choose, and the level
  // is M.
  std::unique_ptr<QRinput, decltype(&QRinput_free)> input(QRinput_new2(plan->version, QR_ECLEVEL_M), &QRinput_free);
  if (!input) return fail(encoder_error(errno));
  static constexpr std::array<QRencodeMode, kModes> kEncoderMode = {QR_MODE_NUM, QR_MODE_AN, QR_MODE_8};
  for (const auto& s : plan->segments) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + s.begin);
    if (QRinput_append(input.get(), kEncoderMode[s.mode], static_cast<int>(s.size), data) != 0) {
      return fail(encoder_error(errno));
    }
  }
  // errno is cleared so that a stale value is not blamed; a null result with errno still 0 is
  // reported as too long.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeInput(input.get()), &QRcode_free);
  if (!code) return fail(encoder_error(errno != 0 ? errno : ERANGE));

  QrSymbol symbol;
  symbol.version = code->version;
  symbol.side = code->width;
  const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  symbol.dark.resize(count);
  // Only the lowest bit of each module byte marks it dark; the other bits are dropped.
  for (std::size_t i = 0; i < count; ++i) symbol.dark[i] = code->data[i] & 1U;
  return symbol;
}

std::string qr_symbol_svg(const QrSymbol& symbol) {
  // Four quiet modules on each side. Version 1: side 21, span 29, unit ceil(256 / 29) = 9, width
  // 261.
  const int span = symbol.side + 8;
  const int unit = std::max(1, (256 + span - 1) / span);
  const int width = unit * span;

  std::string out;
  out.reserve(256 + symbol.dark.size() * 12);
  const auto add_w = [&] { append_number(out, width); };
  out += R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")";
  add_w();
  out += R"(" height=")";
  add_w();
  out += R"(" viewBox="0 0 )";
  add_w();
  out += ' ';
  add_w();
  out += R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")";
  add_w();
  out += R"(" height=")";
  add_w();
  out += R"(" fill="#fff"/><path fill="#000" d=")";
  // Each dark module is one closed unit square, offset by the 4-module quiet zone on both axes.
  for (int r = 0; r < symbol.side; ++r) {
    const int y = (r + 4) * unit;
    for (int c = 0; c < symbol.side; ++c) {
      if (!symbol.dark[static_cast<std::size_t>(r) * symbol.side + c]) continue;
      const int x = (c + 4) * unit;
      out += 'M';
      append_number(out, x);
      out += ' ';
      append_number(out, y);
      out += 'h';
      append_number(out, unit);
      out += 'v';
      append_number(out, unit);
      out += 'H';
      append_number(out, x);
      out += 'V';
      append_number(out, y);
    }
  }
  out += R"("/></svg>)";
  return out;
}

Result<std::string> render_qr_svg(std::string_view text) {
  auto symbol = encode_qr_symbol(text);
  if (!symbol) return fail(std::move(symbol.error()));
  return qr_symbol_svg(*symbol);
}

}  // namespace quorvan::shell

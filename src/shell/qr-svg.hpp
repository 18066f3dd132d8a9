#pragma once
// The link flow's QR code: the symbol for a byte string and the SVG text the page shows unchanged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvan::shell {

// A QR code symbol (Model 2, level M). `dark` holds side * side modules, row by row from the top.
struct QrSymbol {
  int version = 0;
  int side = 0;
  std::vector<std::uint8_t> dark;  // 1 = dark module
};

// The smallest version whose level-M capacity holds the shortest mixed-mode (numeric,
// alphanumeric, byte) bit stream of `bytes`; "data too long" past version 40.
[[nodiscard]] Result<QrSymbol> encode_qr_symbol(std::string_view bytes);

// The length in bits of the shortest mixed-mode bit stream of `bytes` with the character-count
// fields of `version` (1 to 40), before terminator and padding.
long long qr_data_bits(std::string_view bytes, int version);

// The SVG text of a symbol: 4-module quiet zone, unit ceil(256 / (side + 8)), one path piece per
// dark module in reading order.
std::string qr_symbol_svg(const QrSymbol& symbol);

// encode_qr_symbol followed by qr_symbol_svg.
[[nodiscard]] Result<std::string> render_qr_svg(std::string_view text);

}  // namespace quorvan::shell

/*
 * Turns an icon file into a top-down RGBA image of one square size. decode_ico reads the directory
 * and picks, among the BMP entries of the wanted size, the one with the most bits per pixel. It
 * hands that entry to decode_dib, which checks the bitmap header and layout against the entry's
 * length and produces BGRA pixels. decode_ico then swaps blue and red.
 */
#include "config/window-icon.hpp"

#include <cstring>

namespace quorvan::config {
namespace {

// The directory header is 6 bytes (reserved, type, count) and each entry 16; only uncompressed
// bitmaps (BI_RGB, 0) are read.
constexpr std::size_t kDirHeader = 6;
constexpr std::size_t kDirEntry = 16;
constexpr std::uint32_t kBiRgb = 0;

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// memcpy reinterprets the bits, so a stored 0xFFFFFFFF reads as -1 without an out-of-range
// conversion.
std::int32_t i32(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = u32(b, at);
  std::int32_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

// Rows are padded to whole 32-bit words: 32 pixels at 1 bit take 4 bytes, 20 pixels at 24 bits
// take 60. The 64-bit arithmetic keeps the product from overflowing.
std::size_t row_stride(std::uint64_t width, std::uint64_t bits) { return ((width * bits + 31) / 32) * 4; }

// One DIB entry (BITMAPINFOHEADER, colour table, XOR bitmap, AND mask) as BGRA, top-down.
std::optional<Icon> decode_dib(std::span<const std::uint8_t> dib, std::uint32_t size) {
  if (dib.size() < 40) return std::nullopt;
  const std::uint32_t header = u32(dib, 0);
  const std::int32_t width = i32(dib, 4);
  const std::int32_t height = i32(dib, 8);  // colour bitmap and mask stacked: twice the icon height
  const std::uint16_t bits = u16(dib, 14);
  const std::uint32_t compression = u32(dib, 16);
  const std::uint32_t colours_used = u32(dib, 32);
  if (header < 40 || header > dib.size()) return std::nullopt;
  if (width != static_cast<std::int32_t>(size) || height != 2 * static_cast<std::int32_t>(size)) return std::nullopt;
  if (compression != kBiRgb) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;

  std::size_t palette_entries = 0;
  if (bits <= 8) {
    std::size_t max = std::size_t{1} << bits;
    // A colour count of 0 means the full 2^bits palette; a count larger than that is rejected.
    palette_entries = colours_used == 0 ? max : colours_used;
    if (palette_entries > max) return std::nullopt;
  }
  const std::size_t palette_at = header;
  const std::size_t xor_at = palette_at + palette_entries * 4;
  const std::size_t xor_stride = row_stride(size, bits);
  const std::size_t and_at = xor_at + xor_stride * size;
  const std::size_t and_stride = row_stride(size, 1);
  // The AND mask is the last block, so this one check covers every later read of the palette, the
  // colour rows and the mask.
  if (and_at + and_stride * size > dib.size()) return std::nullopt;

  Icon icon{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4, 0)};
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < size; ++y) {
    // Rows are stored bottom-up.
    const std::size_t row = xor_at + std::size_t{size - 1 - y} * xor_stride;
    for (std::uint32_t x = 0; x < size; ++x) {
      std::uint8_t* px = &icon.rgba[(std::size_t{y} * size + x) * 4];
      if (bits == 32) {
        std::memcpy(px, &dib[row + std::size_t{x} * 4], 4);
        any_alpha = any_alpha || px[3] != 0;
      } else if (bits == 24) {
        std::memcpy(px, &dib[row + std::size_t{x} * 3], 3);
      } else {
        const std::size_t bit = std::size_t{x} * bits;
        // Pixels under 8 bits are packed from the high bit down: at 4 bits, pixel 0 is the high
        // nibble (shift 4) and pixel 1 the low nibble (shift 0).
        const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
        const std::size_t index = (dib[row + bit / 8] >> shift) & ((1u << bits) - 1);
        if (index >= palette_entries) return std::nullopt;
        std::memcpy(px, &dib[palette_at + index * 4], 3);
      }
    }
  }
  // 24-bit and palette pixels leave alpha at 0, so for them the mask always supplies it, as it
  // does for a 32-bit image whose alpha is zero everywhere.
  if (!any_alpha) {
    for (std::uint32_t y = 0; y < size; ++y) {
      const std::size_t row = and_at + std::size_t{size - 1 - y} * and_stride;
      for (std::uint32_t x = 0; x < size; ++x) {
        const bool transparent = (dib[row + x / 8] >> (7 - x % 8)) & 1;
        icon.rgba[(std::size_t{y} * size + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return icon;
}

}  // namespace

std::optional<Icon> decode_ico(std::span<const std::uint8_t> file, int size_metric) {
  // Entries are at most 256 pixels wide, so a larger request could never match.
  const std::uint32_t size = size_metric <= 0 ? 32u : static_cast<std::uint32_t>(size_metric);
  if (size > 256) return std::nullopt;
  if (file.size() < kDirHeader || u16(file, 0) != 0 || u16(file, 2) != 1) return std::nullopt;
  const std::size_t count = u16(file, 4);
  if (kDirHeader + count * kDirEntry > file.size()) return std::nullopt;

  // Of the entries of the wanted size, the deepest colour wins, as the system picks it.
  std::optional<std::span<const std::uint8_t>> best;
  std::uint16_t best_bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = kDirHeader + i * kDirEntry;
    const std::uint32_t w = file[e] == 0 ? 256u : file[e];
    const std::uint32_t h = file[e + 1] == 0 ? 256u : file[e + 1];
    if (w != size || h != size) continue;
    const std::uint64_t length = u32(file, e + 8);
    const std::uint64_t offset = u32(file, e + 12);
    // Offsets are widened to 64 bits so the test cannot wrap. The 40-byte minimum keeps the PNG
    // check and the bit count read at offset 14 inside the entry.
    if (offset > file.size() || length > file.size() - offset || length < 40) continue;
    auto dib = file.subspan(offset, length);
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
    if (std::memcmp(dib.data(), kPng, sizeof kPng) == 0) continue;  // only BMP entries are read
    const std::uint16_t bits = u16(dib, 14);
    // On a tie the earlier entry is kept. Only the chosen entry is decoded; if it fails, no other
    // entry is tried.
    if (!best || bits > best_bits) {
      best = dib;
      best_bits = bits;
    }
  }
  if (!best) return std::nullopt;
  auto icon = decode_dib(*best, size);
  if (!icon) return std::nullopt;
  for (std::size_t i = 0; i < icon->rgba.size(); i += 4) std::swap(icon->rgba[i], icon->rgba[i + 2]);
  return icon;
}

}  // namespace quorvan::config

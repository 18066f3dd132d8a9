/*
 * Tests decode_ico, which picks the entry of a requested size from an .ico file and turns its
 * bottom-up 32-bit, 24-bit or paletted bitmap into top-down RGBA rows. The helpers build .ico
 * files in memory: dib_entry writes one 40-byte-header image with its colour rows and AND mask,
 * and ico puts a directory in front of the entries. The tests check colour and row order,
 * transparency from alpha or from the mask, size selection, and refusal of every truncated or
 * inconsistent file. The last test decodes the icon built into the program.
 */
#include "config/window-icon.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config/generated-data.hpp"

namespace quorvan::config {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fields are written little-endian, low byte first.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A DIB icon entry of size × size pixels. pixel(x, y) gives B, G, R, A for the top-down
// coordinates; masked(x, y) gives the AND-mask bit. Rows are written bottom-up as in the format.
template <class Pixel, class Mask>
Bytes dib_entry(std::uint32_t size, std::uint16_t bits, Pixel pixel, Mask masked, Bytes palette = {}) {
  // Each row is padded to a multiple of four bytes. For example, 3 pixels at 24 bits is 72 bits,
  // which rounds up to 96 bits, or 12 bytes.
  const std::size_t xor_stride = ((size * bits + 31) / 32) * 4;
  // The mask has one bit per pixel, padded the same way: 16 to 32 pixels need 4 bytes, and 48 need
  // 8.
  const std::size_t and_stride = ((size + 31) / 32) * 4;
  Bytes dib(40 + palette.size() + (xor_stride + and_stride) * size, 0);
  put32(dib, 0, 40);
  put32(dib, 4, size);
  // The header height counts the colour image and the mask together, hence twice the size;
  // decode_ico refuses a height that is not doubled.
  put32(dib, 8, size * 2);
  put16(dib, 12, 1);
  put16(dib, 14, bits);
  // Offset 32 holds the number of palette colours, each four bytes long.
  put32(dib, 32, static_cast<std::uint32_t>(palette.size() / 4));
  std::copy(palette.begin(), palette.end(), dib.begin() + 40);
  const std::size_t xor_at = 40 + palette.size();
  const std::size_t and_at = xor_at + xor_stride * size;
  for (std::uint32_t y = 0; y < size; ++y) {
    // Row y, counted from the top, is stored at size-1-y, because the format writes the bottom row
    // first.
    const std::size_t row = xor_at + (size - 1 - y) * xor_stride;
    const std::size_t mask_row = and_at + (size - 1 - y) * and_stride;
    for (std::uint32_t x = 0; x < size; ++x) {
      std::array<std::uint8_t, 4> p = pixel(x, y);
      if (bits == 32) {
        // 32-bit pixels keep all four bytes B G R A, 24-bit pixels drop the fourth, and 8-bit
        // pixels keep only the first byte as a palette index.
        std::memcpy(&dib[row + x * 4], p.data(), 4);
      } else if (bits == 24) {
        std::memcpy(&dib[row + x * 3], p.data(), 3);
      } else if (bits == 8) {
        dib[row + x] = p[0];  // palette index
      }
      // Mask bits start at the most significant bit. For example, x = 9 sets 0x40 in the second
      // byte of the row.
      if (masked(x, y)) dib[mask_row + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return dib;
}

// An .ico file: a directory of the given entries (width byte, image bytes) followed by the images.
Bytes ico(const std::vector<std::pair<std::uint32_t, Bytes>>& entries) {
  // A 6-byte header comes first, then one 16-byte record per entry. Images are appended after the
  // records, so each entry's offset is the file size at the moment it is added.
  Bytes file(6 + 16 * entries.size(), 0);
  put16(file, 2, 1);
  put16(file, 4, static_cast<std::uint16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [size, image] = entries[i];
    const std::size_t e = 6 + 16 * i;
    // The width and height bytes hold 0 for a 256-pixel entry.
    file[e] = file[e + 1] = static_cast<std::uint8_t>(size == 256 ? 0 : size);
    put16(file, e + 4, 1);
    // The directory's bit count is copied from offset 14 of the image header, or set to 32 when
    // the image is too short to have one.
    put16(file, e + 6, image.size() >= 16 ? static_cast<std::uint16_t>(image[14] | (image[15] << 8)) : 32);
    put32(file, e + 8, static_cast<std::uint32_t>(image.size()));
    put32(file, e + 12, static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), image.begin(), image.end());
  }
  return file;
}

std::array<std::uint8_t, 4> rgba_at(const Icon& icon, std::uint32_t x, std::uint32_t y) {
  // Rows are top-down, so pixel (x, y) starts at byte (y*width + x)*4.
  const std::uint8_t* p = &icon.rgba[(y * icon.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Blue on the left half, red on the right; one distinct pixel in the top-left corner.
std::array<std::uint8_t, 4> bgr_pattern(std::uint32_t x, std::uint32_t y, std::uint32_t size, std::uint8_t alpha) {
  // The corner pixel holds distinct values, so a swapped colour order or a flipped row order
  // shows. Stored as 1, 2, 3, it must come back as 3, 2, 1.
  if (x == 0 && y == 0) return {1, 2, 3, alpha};
  return x < size / 2 ? std::array<std::uint8_t, 4>{200, 0, 0, alpha} : std::array<std::uint8_t, 4>{0, 0, 200, alpha};
}

TEST(DecodeIco, WithoutAlphaTakesTransparencyFromTheMask) {
  // Every alpha byte is zero, so opacity comes from the mask: masked pixels get 0 and the others
  // 255.
  const auto file = ico({{32, dib_entry(
                                  32, 32, [](auto x, auto y) { return bgr_pattern(x, y, 32, 0); },
                                  [](auto x, auto y) { return y >= 16 || x == 31; })}});
  auto icon = decode_ico(file, 32);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  // BGRA became RGBA, and the top row is the first row.
  EXPECT_EQ(rgba_at(*icon, 0, 0), (std::array<std::uint8_t, 4>{3, 2, 1, 255}));
  EXPECT_EQ(rgba_at(*icon, 1, 0), (std::array<std::uint8_t, 4>{0, 0, 200, 255}));
  EXPECT_EQ(rgba_at(*icon, 20, 0), (std::array<std::uint8_t, 4>{200, 0, 0, 255}));
  EXPECT_EQ(rgba_at(*icon, 31, 0)[3], 0);  // masked column
  EXPECT_EQ(rgba_at(*icon, 5, 16)[3], 0);  // masked bottom half
  EXPECT_EQ(rgba_at(*icon, 5, 31)[3], 0);
  EXPECT_EQ(rgba_at(*icon, 5, 15)[3], 255);
}

TEST(DecodeIco, KeepsItsOwnAlphaAndIgnoresTheMask) {
  // Alpha is non-zero below the top row, so the image's own alpha is used as is, zeros included,
  // and the all-set mask changes nothing.
  const auto file = ico({{32, dib_entry(
                                  32, 32, [](auto x, auto y) { return bgr_pattern(x, y, 32, y == 0 ? 0 : 128); },
                                  [](auto, auto) { return true; })}});
  auto icon = decode_ico(file, 32);
  ASSERT_TRUE(icon);
  EXPECT_EQ(rgba_at(*icon, 0, 0), (std::array<std::uint8_t, 4>{3, 2, 1, 0}));
  EXPECT_EQ(rgba_at(*icon, 0, 1), (std::array<std::uint8_t, 4>{0, 0, 200, 128}));
}

TEST(DecodeIco, ReadsPalettedAndTwentyFourBitEntries) {
  const Bytes palette = {10, 20, 30, 0, 40, 50, 60, 0};  // BGR0 entries
  // Pixels alternate between indexes 0 and 1, and column 0 is masked. Paletted images take opacity
  // from the mask, so (0,3) is colour 0 with alpha 0 and (1,3) is colour 1, opaque.
  const auto paletted = ico({{16, dib_entry(
                                      16, 8,
                                      [](auto x, auto) {
                                        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x % 2), 0, 0, 0};
                                      },
                                      [](auto x, auto) { return x == 0; }, palette)}});
  auto icon = decode_ico(paletted, 16);
  ASSERT_TRUE(icon);
  EXPECT_EQ(rgba_at(*icon, 0, 3), (std::array<std::uint8_t, 4>{30, 20, 10, 0}));
  EXPECT_EQ(rgba_at(*icon, 1, 3), (std::array<std::uint8_t, 4>{60, 50, 40, 255}));

  // At 24 pixels and 3 bytes each, a row is 72 bytes and needs no padding; only the bottom row is
  // masked.
  const auto rgb = ico({{24, dib_entry(
                                 24, 24, [](auto x, auto y) { return bgr_pattern(x, y, 24, 0); },
                                 [](auto, auto y) { return y == 23; })}});
  icon = decode_ico(rgb, 24);
  ASSERT_TRUE(icon);
  EXPECT_EQ(rgba_at(*icon, 0, 0), (std::array<std::uint8_t, 4>{3, 2, 1, 255}));
  EXPECT_EQ(rgba_at(*icon, 0, 23)[3], 0);
}

TEST(DecodeIco, PicksTheEntryOfTheRequestedSize) {
  // Each entry is filled with its own size as the first byte, so the decoded pixel tells which
  // entry was chosen.
  auto solid = [](std::uint8_t b) { return [b](auto, auto) { return std::array<std::uint8_t, 4>{b, 0, 0, 255}; }; };
  auto none = [](auto, auto) { return false; };
  const auto file = ico({{16, dib_entry(16, 32, solid(16), none)},
                         {32, dib_entry(32, 32, solid(32), none)},
                         {48, dib_entry(48, 32, solid(48), none)}});
  // A metric of zero or below picks the 32-pixel entry. A size with no entry, such as 24 or 300,
  // gives no icon.
  for (auto [metric, size] : {std::pair{16, 16u}, {32, 32u}, {48, 48u}, {0, 32u}, {-7, 32u}}) {
    auto icon = decode_ico(file, metric);
    ASSERT_TRUE(icon) << metric;
    EXPECT_EQ(icon->width, size);
    EXPECT_EQ(rgba_at(*icon, 0, 0)[2], size) << metric;  // blue byte moved to the third place
  }
  EXPECT_FALSE(decode_ico(file, 24));
  EXPECT_FALSE(decode_ico(file, 300));
}

TEST(DecodeIco, RefusesMalformedFiles) {
  auto opaque = [](auto x, auto y) { return bgr_pattern(x, y, 32, 255); };
  auto none = [](auto, auto) { return false; };
  const auto good = ico({{32, dib_entry(32, 32, opaque, none)}});
  ASSERT_TRUE(decode_ico(good, 32));

  // Every cut of a good file is refused (never read out of range).
  for (std::size_t n = 0; n < good.size(); ++n) {
    // n stops one short of the file size, so the whole file is the only length accepted.
    EXPECT_FALSE(decode_ico(std::span(good).first(n), 32)) << n;
  }

  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // The single directory record starts at 6, with its length at 14 and its offset at 18. The image
  // header starts at 22, with width at +4, height at +8, bit count at +14, compression at +16 and
  // palette count at +32.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"wrong type", with([](Bytes& b) { put16(b, 2, 2); })},
      {"count beyond the file", with([](Bytes& b) { put16(b, 4, 4000); })},
      {"offset beyond the file", with([](Bytes& b) { put32(b, 18, 0xfffffff0u); })},
      {"length beyond the file", with([](Bytes& b) { put32(b, 14, 0xffffffffu); })},
      {"header size beyond the entry", with([](Bytes& b) { put32(b, 22, 0x7fffffffu); })},
      {"header too small", with([](Bytes& b) { put32(b, 22, 12); })},
      {"width differs", with([](Bytes& b) { put32(b, 22 + 4, 64); })},
      {"height not doubled", with([](Bytes& b) { put32(b, 22 + 8, 32); })},
      {"negative height", with([](Bytes& b) { put32(b, 22 + 8, static_cast<std::uint32_t>(-64)); })},
      {"compressed", with([](Bytes& b) { put32(b, 22 + 16, 1); })},
      {"odd bit depth", with([](Bytes& b) { put16(b, 22 + 14, 16); })},
      {"bit depth grows the rows", with([](Bytes& b) { put16(b, 22 + 14, 64); })},
      {"palette too large", with([](Bytes& b) {
         // 257 colours is more than an 8-bit index can reach, so the file is refused.
         put16(b, 22 + 14, 8);
         put32(b, 22 + 32, 257);
       })},
      {"png entry", with([](Bytes& b) {
         // An entry whose data starts with these signature bytes is refused instead of being
         // decoded as a bitmap.
         b[22] = 0x89;
         b[23] = 'P';
         b[24] = 'N';
         b[25] = 'G';
       })},
  };
  for (const auto& [what, file] : cases) EXPECT_FALSE(decode_ico(file, 32)) << what;
}

TEST(DecodeIco, PalettedIndexOutsideThePaletteIsRefused) {
  const Bytes palette = {10, 20, 30, 0};  // one entry; the pixels use index 1
  const auto file = ico({{16, dib_entry(
                                  16, 8,
                                  [](auto, auto) {
                                    return std::array<std::uint8_t, 4>{1, 0, 0, 0};
                                  },
                                  [](auto, auto) { return false; }, palette)}});
  // Index 1 points past the single palette colour, so the whole icon is refused and not just that
  // pixel.
  EXPECT_FALSE(decode_ico(file, 16));
}

TEST(DecodeIco, TheApplicationIconHasAThirtyTwoPixelImage) {
  // Asking for kLargeIconMetric must give the 32-pixel image.
  auto icon = decode_ico(generated_icon_ico(), kLargeIconMetric);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  EXPECT_EQ(rgba_at(*icon, 0, 0)[3], 0);     // rounded corner: transparent
  EXPECT_EQ(rgba_at(*icon, 16, 2)[3], 255);  // the tile: opaque
  // Every size of the icon group is there as a BMP entry except the largest.
  for (int size : {16, 24, 32, 48, 64, 128}) EXPECT_TRUE(decode_ico(generated_icon_ico(), size)) << size;
}

}  // namespace
}  // namespace quorvan::config

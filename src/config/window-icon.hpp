#pragma once
// The default window icon: an RGBA image taken from the application's .ico at the large-icon size.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvan::config {

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height pixels, rows top-down, 4 bytes each
};

// The large-icon size that the desktop reports; Linux has no such system metric, so the value the
// Windows shell most often reports stands in for it.
inline constexpr int kLargeIconMetric = 32;

// Decodes the entry of the requested size (a metric of 0 or less means 32) from an icon file:
// a BMP entry with its colour bitmap and AND mask. When no pixel has any alpha, the mask gives
// it (mask bit 0 → opaque, 1 → transparent). nullopt when the file has no usable entry of that
// size or is malformed in any way; every offset and size is checked against the file.
std::optional<Icon> decode_ico(std::span<const std::uint8_t> file, int size_metric);

}  // namespace quorvan::config

#pragma once
// The tray image as StatusNotifierItem carries it: a(iiay), each pixel ARGB32 in network byte order.
#include "framework/tray.hpp"

#include <glib.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvan::framework::gtk {

// A, R, G, B bytes per pixel from R, G, B, A bytes; empty when the bytes do not fill the size.
std::vector<std::uint8_t> argb32_network_order(const RgbaImage& image);

// A floating a(iiay) with the one image, or with none when there is no (usable) image.
GVariant* icon_pixmap_variant(const std::optional<RgbaImage>& image);

}  // namespace quorvan::framework::gtk

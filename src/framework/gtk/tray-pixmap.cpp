/*
 * Turns an RGBA image into the a(iiay) value of IconPixmap. argb32_network_order reorders each
 * pixel's bytes, and icon_pixmap_variant pairs that with the width and height, or gives an empty
 * array.
 */
#include "framework/gtk/tray-pixmap.hpp"

#include <limits>

namespace quorvan::framework::gtk {

std::vector<std::uint8_t> argb32_network_order(const RgbaImage& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  // A zero-sized image also yields empty, which icon_pixmap_variant treats as no image.
  if (pixels == 0 || image.rgba.size() != pixels * 4) return {};
  std::vector<std::uint8_t> out(image.rgba.size());
  // Alpha moves to the front: the RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 3];
    out[i + 1] = image.rgba[i];
    out[i + 2] = image.rgba[i + 1];
    out[i + 3] = image.rgba[i + 2];
  }
  return out;
}

GVariant* icon_pixmap_variant(const std::optional<RgbaImage>& image) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  // Both sides go out as signed 32-bit ints, so a side above INT32_MAX would turn negative; such
  // an image is left out instead.
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  if (image && image->width <= kMaxSide && image->height <= kMaxSide) {
    std::vector<std::uint8_t> argb = argb32_network_order(*image);
    if (!argb.empty()) {
      // The final 1 is the size in bytes of one element.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(image->width), static_cast<gint32>(image->height),
                            bytes);
    }
  }
  return g_variant_builder_end(&builder);
}

}  // namespace quorvan::framework::gtk

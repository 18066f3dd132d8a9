/*
 * Converts the configuration's RGBA image into an HICON. The pixels are copied into a top-down
 * 32-bit DIB section with explicit masks in blue, green, red, alpha byte order, and a monochrome
 * mask bitmap is made beside it. CreateIconIndirect builds the icon from both, after which the two
 * bitmaps are deleted here and only the icon handle is returned.
 */
#include "framework/win32/icon-handle.hpp"

#include <cstring>

namespace quorvan::framework::win32 {

IconHandle icon_from_rgba(const RgbaImage& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  // The product is taken in 64 bits so it cannot overflow; a 32 by 32 image needs exactly 4096
  // bytes, and either side above 1024 is refused.
  if (pixels == 0 || image.rgba.size() != pixels * 4 || image.width > 1024 || image.height > 1024) return nullptr;

  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top row first, as the image is
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;

  HDC screen = ::GetDC(nullptr);
  void* bits = nullptr;
  HBITMAP color =
      ::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr || bits == nullptr) {
    if (color != nullptr) ::DeleteObject(color);
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  // RGBA to the DIB's byte order by swapping red and blue: a red pixel 255,0,0,255 is stored as
  // 0,0,255,255.
  for (std::uint64_t i = 0; i < pixels; ++i) {
    const std::uint8_t* in = image.rgba.data() + i * 4;
    out[i * 4 + 0] = in[2];
    out[i * 4 + 1] = in[1];
    out[i * 4 + 2] = in[0];
    out[i * 4 + 3] = in[3];
  }
  // With an alpha channel in the colour bitmap the mask is not used, but one must be given.
  HBITMAP mask = ::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  // Without a mask no icon is made, and the colour bitmap is still deleted.
  HICON icon = mask != nullptr ? ::CreateIconIndirect(&info) : nullptr;
  ::DeleteObject(color);
  if (mask != nullptr) ::DeleteObject(mask);
  return IconHandle(icon);
}

// No image gives an empty handle, which callers test before use.
IconHandle icon_from_rgba(const std::optional<RgbaImage>& image) {
  return image ? icon_from_rgba(*image) : IconHandle();
}

}  // namespace quorvan::framework::win32

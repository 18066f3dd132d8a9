#pragma once
// An icon made from the configuration's RGBA image, destroyed with its owner.
#include "framework/tray.hpp"
#include "platform/windows/windows-api.hpp"

#include <memory>
#include <optional>
#include <type_traits>

namespace quorvan::framework::win32 {

struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// A 32-bit icon with the image's alpha; nullptr when the image is empty or its pixels do not
// match its size, or the system refuses it.
IconHandle icon_from_rgba(const RgbaImage& image);
IconHandle icon_from_rgba(const std::optional<RgbaImage>& image);

}  // namespace quorvan::framework::win32

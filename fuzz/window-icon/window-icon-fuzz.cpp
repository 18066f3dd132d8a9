// Feeds arbitrary files to the icon decoder at the two sizes the desktop asks for (32, the
// large-icon size, and 16). What must hold for any file: no read outside the file or outside the
// chosen entry, an icon only of the requested size with exactly four bytes per pixel, and a
// metric of 0 or less read as 32.
#include "config/window-icon.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

namespace {

using quorvan::config::decode_ico;
using quorvan::config::Icon;

void check(bool condition) {
  if (!condition) std::abort();
}

bool same(const std::optional<Icon>& a, const std::optional<Icon>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->width == b->width && a->height == b->height && a->rgba == b->rgba);
}

std::optional<Icon> decode_checked(std::span<const std::uint8_t> file, std::uint32_t size) {
  auto icon = decode_ico(file, static_cast<int>(size));
  if (icon) {
    check(icon->width == size && icon->height == size);
    check(icon->rgba.size() == std::size_t{size} * size * 4);
  }
  return icon;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const auto large = decode_checked(file, 32);
  decode_checked(file, 16);
  check(same(decode_ico(file, 0), large));
  check(same(decode_ico(file, -7), large));
  return 0;
}

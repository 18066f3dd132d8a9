/*
 * Checks that text is well-formed UTF-8 and, from environment values read through a
 * caller-supplied lookup, picks the data folder for the platform. It returns none when no usable
 * variable is set.
 */
#include "data-root.hpp"

#include <cstdint>

namespace quorvan::agent_sim {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<std::uint8_t>(text[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Lead bytes C2–DF start two-byte sequences (C0 and C1 would only encode overlong forms),
    // E0–EF three-byte, F0–F4 four-byte; any other byte of 0x80 or above is refused.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else return false;
    // `i + extra` is the index of the last continuation byte, which must exist. E.g. a three-byte
    // lead at index 0 of a two-byte string gives 0 + 2 ≥ 2, so it is refused.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto d = static_cast<std::uint8_t>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), the surrogate range (ED A0 80
    // gives D800), and anything above 10FFFF.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::optional<std::filesystem::path> data_root(EnvLookup env) {
#if defined(_WIN32)
  const char* local = env("LOCALAPPDATA");
  if (local != nullptr && *local != '\0' && valid_utf8(local)) return std::filesystem::path(local) / "Quorvan";
  const char* profile = env("USERPROFILE");
  // Falls back to HOME only when USERPROFILE is unset or not UTF-8. An empty USERPROFILE is kept
  // and then yields none.
  if (profile == nullptr || !valid_utf8(profile)) profile = env("HOME");
  if (profile != nullptr && *profile != '\0' && valid_utf8(profile)) {
    return std::filesystem::path(profile) / "AppData" / "Local" / "Quorvan";
  }
  return std::nullopt;
#else
  const char* xdg = env("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg != '\0' && valid_utf8(xdg)) return std::filesystem::path(xdg) / "Quorvan";
  const char* home = env("HOME");
  // HOME is not checked for UTF-8 here, unlike XDG_DATA_HOME.
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".local" / "share" / "Quorvan";
  return std::nullopt;
#endif
}

}  // namespace quorvan::agent_sim

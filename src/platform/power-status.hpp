#pragma once
// Whether the computer runs on external power, in the shape of the Windows AC line status byte
// that the power loop reasons about.
#include <cstdint>

#include "support/result.hpp"

namespace quorvan::platform {

inline constexpr std::uint8_t kAcLineOffline = 0;    // on battery
inline constexpr std::uint8_t kAcLineOnline = 1;     // on mains or other external power
inline constexpr std::uint8_t kAcLineUnknown = 255;  // the system cannot tell

// The system's AC line status, or the reason it could not be read at all.
[[nodiscard]] Result<std::uint8_t> read_ac_line_status();

}  // namespace quorvan::platform

#pragma once
// The AC line status from the kernel's power-supply class in sysfs.
#include <filesystem>

#include "platform/power-status.hpp"

namespace quorvan::platform {

inline constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

// Reads every supply below `root` (one folder per supply with `type`, `online`, `status`,
// `scope` files):
//   an external supply (Mains, USB..., Wireless, BrickID) online, or a
//   system battery charging                                               -> online
//   otherwise, a system battery that is discharging or beside external
//   supplies that are all offline                                         -> offline
//   nothing that tells (e.g. a desktop without a battery)                 -> unknown
// Supplies of attached devices (scope Device, e.g. a wireless mouse) are left out. Fails only
// when `root` itself cannot be listed.
[[nodiscard]] Result<std::uint8_t> read_ac_line_status_at(const std::filesystem::path& root);

}  // namespace quorvan::platform

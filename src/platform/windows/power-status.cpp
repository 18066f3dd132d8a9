#include "platform/power-status.hpp"

#include "platform/child-process.hpp"

#include "platform/windows/windows-api.hpp"

namespace quorvan::platform {

Result<std::uint8_t> read_ac_line_status() {
  // Cleared, with the AC byte at "unknown", so a call that fills in less still reads as unknown.
  SYSTEM_POWER_STATUS status{};
  status.ACLineStatus = kAcLineUnknown;
  if (::GetSystemPowerStatus(&status) == 0) {
    return fail(describe_os_error(os_error(static_cast<int>(::GetLastError()))));
  }
  return status.ACLineStatus;
}

}  // namespace quorvan::platform

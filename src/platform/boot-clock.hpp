#pragma once
// A clock that keeps counting while the computer is suspended, and a pause measured on it. The
// monotonic clock stands still during a suspend, so a gap measured on it never shows one.
#include "runtime/runtime.hpp"

#include <chrono>

namespace quorvan::platform {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// Suspends the calling task until `duration` has passed on the boot clock: a pause that a
// suspend overtakes ends as soon as the computer is running again. False when the wait was
// cancelled or could not be made.
runtime::Task<bool> sleep_on_boot_clock(BootClock::duration duration);

}  // namespace quorvan::platform

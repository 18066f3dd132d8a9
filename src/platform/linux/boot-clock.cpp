/*
 * Provides a clock and a sleep that both count time spent suspended. now reads CLOCK_BOOTTIME.
 * sleep_on_boot_clock arms a one-shot timerfd on that clock and awaits its readability through
 * Asio; it gives true on expiry and false on failure.
 */
#include "platform/boot-clock.hpp"

#include <asio/error.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quorvan::platform {

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  // For example, tv_sec 12 and tv_nsec 500000000 give a time point 12.5 s after boot.
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

runtime::Task<bool> sleep_on_boot_clock(BootClock::duration duration) {
  // A timer on CLOCK_BOOTTIME expires during a suspend and is seen the moment the computer runs
  // again; the runtime's own timers count monotonic time and would fire late by the time asleep.
  const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  // Without a timerfd, the result comes from the runtime's monotonic sleep instead.
  if (fd < 0) co_return co_await runtime::sleep_for(duration);
  asio::posix::stream_descriptor timer(co_await asio::this_coro::executor, fd);
  // A zero it_value would disarm the timer rather than fire it, so a duration of zero or less
  // becomes 1 ns.
  if (duration <= BootClock::duration::zero()) duration = std::chrono::nanoseconds(1);
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
  when.it_value.tv_nsec = static_cast<long>((duration % std::chrono::seconds(1)).count());
  if (::timerfd_settime(fd, 0, &when, nullptr) != 0) co_return false;
  for (;;) {
    asio::error_code error;
    co_await timer.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::interrupted) continue;
    if (error) co_return false;
    std::uint64_t expirations = 0;
    // A wakeup whose read does not return the full 8-byte count, such as EAGAIN after a spurious
    // wake, loops back to waiting.
    if (::read(fd, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations)) co_return true;
    if (errno != EAGAIN && errno != EINTR) co_return false;
  }
}

}  // namespace quorvan::platform

#include "platform/boot-clock.hpp"

#include "platform/windows/windows-api.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/object_handle.hpp>

namespace quorvan::platform {

// The tick count goes on through sleep and hibernation (unlike the unbiased interrupt time); its
// steps of 10 to 16 ms are far finer than any gap the shell looks for.
BootClock::time_point BootClock::now() noexcept { return time_point(std::chrono::milliseconds(::GetTickCount64())); }

runtime::Task<bool> sleep_on_boot_clock(BootClock::duration duration) {
  // A waitable timer due at an absolute time is signalled as soon as the computer runs again
  // after a suspend that passed it; the runtime's own timers would fire late by the time asleep.
  HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_MODIFY_STATE | SYNCHRONIZE);
  if (timer == nullptr) co_return co_await runtime::sleep_for(duration);
  asio::windows::object_handle waiter(co_await asio::this_coro::executor, timer);
  if (duration <= BootClock::duration::zero()) duration = std::chrono::nanoseconds(100);
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER start{};
  start.LowPart = now.dwLowDateTime;
  start.HighPart = now.dwHighDateTime;
  // FILETIME counts 100-ns steps; a positive due time is absolute.
  LARGE_INTEGER due{};
  due.QuadPart = static_cast<LONGLONG>(start.QuadPart) + (duration.count() + 99) / 100;
  if (!::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, TRUE)) co_return false;
  asio::error_code error;
  co_await waiter.async_wait(asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

}  // namespace quorvan::platform

"""Bounded waits: every wait polls a condition until a deadline, never a bare sleep."""
import time


class WaitTimeout(AssertionError):
    """A condition did not come true in time; the message says what was awaited."""


def wait_until(condition, timeout, what, interval=0.05):
    """Polls `condition()` until it returns a truthy value, which is returned.

    Raises WaitTimeout naming `what` when `timeout` seconds pass first. Exceptions raised by the
    condition propagate at once: a broken probe is a failure, not a reason to keep waiting.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def holds_for(condition, duration, what, interval=0.1):
    """Checks that `condition()` stays truthy for `duration` seconds (polled); fails at once when
    it turns false. For asserting that something does NOT happen within a bounded window."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if not condition():
            raise AssertionError(f"{what} stopped holding")
        time.sleep(interval)

"""An idle minute: programs started side by side, left alone, and their CPU time, context switches
and memory read from /proc over the same window, so all of them meet the same machine load."""
import time

from procstat import TreeMeter


def idle(starts, seconds, settle, descendants_of, wait_until):
    """`starts`: (name, start) pairs, start() -> (proc, t0, first_call, stop). Starts all, waits for
    each first call and `settle` seconds more, then measures `seconds`. Answers {name: figures}."""
    running = []
    try:
        for name, start in starts:
            proc, _, first_call, stop = start()
            running.append((name, proc, first_call, stop))
        for name, proc, first_call, _ in running:
            def ready():
                if proc.poll() is not None:
                    raise AssertionError(f"{name} ended during start-up; see {proc.log_path}")
                return first_call()
            wait_until(ready, 60, f"the first status call of {name}", interval=0.01)
        time.sleep(settle)
        meters = {name: TreeMeter(proc.pid, descendants_of) for name, proc, _, _ in running}
        for meter in meters.values():
            meter.begin()
        t0 = time.monotonic()
        end = t0 + seconds
        while time.monotonic() < end:
            time.sleep(min(1.0, max(0.0, end - time.monotonic())))
            for meter in meters.values():
                meter.sample()
        elapsed = time.monotonic() - t0
        out = {}
        for name, meter in meters.items():
            figures = meter.totals()
            figures["seconds"] = elapsed
            figures["memory_kib"] = {role: {"pss": m[0], "uss": m[1]} for role, m in meter.memory().items()}
            out[name] = figures
        return out
    finally:
        for _, _, _, stop in reversed(running):
            stop()

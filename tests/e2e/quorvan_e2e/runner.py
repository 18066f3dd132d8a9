"""Finds the scenarios, runs each in a Session of its own and reports one line per scenario.

A scenario is a plain function taking a Session, registered with @scenario. It passes when it
returns, is skipped when it raises Skip, and fails on any other exception or when it runs past
its time limit. Whatever happens, the session is closed (every process stopped) before the next
scenario starts; a failure first saves a screenshot and the process logs.
"""
import importlib.util
import os
import signal
import sys
import time
import traceback

from .processes import become_subreaper
from .session import Session, Skip

_SCENARIOS = []


class ScenarioTimeout(AssertionError):
    pass


def scenario(func=None, *, timeout=120):
    """Registers a scenario; `timeout` bounds it in seconds (set-up and checks included)."""
    def register(f):
        module = f.__module__.rsplit(".", 1)[-1]
        module = module[module.find("test_") + len("test_"):] if "test_" in module else module
        f.scenario_name = f"{module}/{f.__name__}"
        f.scenario_timeout = timeout
        _SCENARIOS.append(f)
        return f
    return register(func) if func is not None else register


def load_scenarios(folder):
    for name in sorted(os.listdir(folder)):
        if name.startswith("test_") and name.endswith(".py"):
            path = os.path.join(folder, name)
            spec = importlib.util.spec_from_file_location("quorvan_e2e_" + name[:-3], path)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
    return list(_SCENARIOS)


def _alarm(signum, frame):
    raise ScenarioTimeout("the scenario ran past its time limit")


def run_all(scenarios, build_dir, artifacts_dir, budget=None, out=sys.stdout):
    """Runs `scenarios` in order; with `budget` (seconds) the whole run is bounded: a scenario
    gets at most what is left, and one that cannot start in time is reported as failed."""
    passed = failed = skipped = 0
    become_subreaper()
    signal.signal(signal.SIGALRM, _alarm)
    suite_end = None if budget is None else time.monotonic() + budget
    for f in scenarios:
        name = f.scenario_name
        limit = f.scenario_timeout
        if suite_end is not None:
            left = int(suite_end - time.monotonic())
            if left < 5:
                failed += 1
                print(f"FAIL {name}: not run, the suite's time limit of {budget} s is spent",
                      file=out)
                continue
            limit = min(limit, left)
        started = time.monotonic()
        session = Session(name.replace("/", "-"), build_dir, artifacts_dir)
        outcome, detail = "PASS", ""
        signal.alarm(limit)
        try:
            f(session)
        except Skip as e:
            outcome, detail = "SKIP", str(e)
        except BaseException as e:  # noqa: B902 - a failure of any kind is reported, not raised
            if isinstance(e, KeyboardInterrupt):
                signal.alarm(0)
                session.close()
                raise
            outcome = "FAIL"
            detail = f"{type(e).__name__}: {e}\n" + "".join(
                "    " + line for line in traceback.format_exc().splitlines(True))
            try:
                signal.alarm(30)
                saved = session.save_failure_artifacts()
                detail += "    artifacts: " + ", ".join(saved) + "\n"
            except BaseException as err:  # the report matters more than the artifacts
                detail += f"    (saving artifacts failed: {err})\n"
        finally:
            # Closing is bounded too: a stuck stop must not hold up the rest of the suite.
            signal.alarm(60)
            try:
                session.close()
            except BaseException as err:  # noqa: B902
                if outcome != "FAIL":
                    outcome, detail = "FAIL", f"stopping the scenario's processes failed: {err}"
            finally:
                signal.alarm(0)
        seconds = time.monotonic() - started
        if outcome == "PASS":
            passed += 1
            print(f"PASS {name} ({seconds:.1f} s)", file=out)
        elif outcome == "SKIP":
            skipped += 1
            print(f"SKIP {name}: {detail}", file=out)
        else:
            failed += 1
            print(f"FAIL {name} ({seconds:.1f} s): {detail.rstrip()}", file=out)
        out.flush()
    return passed, failed, skipped

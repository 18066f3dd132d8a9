"""Updates as a user gets them: release A installed with its own installer in a fresh HOME finds
release B on the release server at start, verifies it, installs it passively and hands over to
it; a tampered B changes nothing and the agent comes back on the next page request."""
import os
import shutil
import time

from quorvan_e2e import Skip, scenario, wait_until
from quorvan_e2e.releases import VERSION_A, VERSION_B, ReleaseServer, releases


def _require_release_tools():
    """The releases are built from this tree by scripts/release.sh, not taken from the build."""
    missing = [t for t in ("minisign", "openssl", "cmake", "strip") if shutil.which(t) is None]
    if missing:
        raise Skip("missing: " + ", ".join(missing))


def _installed(s):
    lib = os.path.join(s.home, ".local", "lib", "quorvan-desktop")
    return lib, os.path.join(s.home, ".local", "bin", "quorvan_desktop")


def _install_a(s, made, env):
    code, out = s.keeper.run("install-a", ["sh", made.installer(VERSION_A)], env, 120)
    assert code == 0, out
    assert "100% Quorvan Desktop 0.90.0 is installed" in out, out
    lib, launcher = _installed(s)
    assert os.readlink(os.path.join(lib, "current")) == VERSION_A
    assert os.path.realpath(launcher) == os.path.join(lib, VERSION_A, "quorvan_desktop")
    with open(os.path.join(lib, VERSION_A, "install-kind")) as f:
        assert f.read().strip() == "run"
    entry = os.path.join(s.env["XDG_DATA_HOME"], "applications", "app.quorvan.desktop.desktop")
    with open(entry) as f:
        assert f'Exec="{launcher}"\n' in f.read()
    assert os.path.exists(os.path.join(s.env["XDG_DATA_HOME"], "icons", "hicolor", "256x256", "apps",
                                       "app.quorvan.desktop.png"))
    return lib, launcher


def _processes_running(path):
    """Pids whose executable is `path`."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe") == path:
                    found.append(int(name))
            except OSError:
                pass
    return found


def _cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[:-1]]


def _env(s, made):
    # The test's certificate authority is honoured only in automation runs.
    return s.app_env({"LINKED": 1}, {"QUORVAN_AUTOMATION": "1", "QUORVAN_UPDATE_CA_FILE": made.ca})


@scenario(timeout=240)
def update_installs_the_next_release_and_starts_it(s):
    _require_release_tools()
    made = releases(s.build_dir)
    s.start_desktop()
    env = _env(s, made)
    lib, launcher = _install_a(s, made, env)
    # The first autostart entry, as the program writes it, must follow the launcher afterwards.
    autostart = os.path.join(s.env["XDG_CONFIG_HOME"], "autostart", "app.quorvan.desktop.desktop")

    # The manifest is answered once the agent runs, so the update has an agent to stop.
    server = ReleaseServer(made, VERSION_B,
                           before_manifest=lambda: wait_until(s.recorded_requests, 20, "the agent's first request"))
    with server:
        started = time.monotonic()
        old = s.keeper.start("quorvan_desktop-a", [launcher, "--hidden"], env)
        s.wait_for_request("shell.quit", timeout=60)
        assert old.wait(timeout=60) == 0
        new_binary = os.path.join(lib, VERSION_B, "quorvan_desktop")
        new = wait_until(lambda: _processes_running(new_binary), 60, "the new version to run")[0]
        s.keeper.remember_tree(new)
        running = time.monotonic() - started
        s.wait_for_request("whatsnew.check", timeout=60, where=lambda r: r.get("build") == VERSION_B)
        answered = time.monotonic() - started

    assert _cmdline(new)[1:] == ["--hidden"], _cmdline(new)
    assert os.readlink(os.path.join(lib, "current")) == VERSION_B
    assert sorted(n for n in os.listdir(lib) if not n.startswith(".")) == sorted([VERSION_A, VERSION_B, "current"])
    checks = [r for r in server.requests if r["path"].endswith("latest.json")]
    assert checks[0]["accept"] == "application/json"
    assert checks[0]["user_agent"].startswith("quorvan-desktop/" + VERSION_A), checks[0]
    downloads = [r for r in server.requests if r["path"].startswith("/dl/")]
    assert [d["accept"] for d in downloads] == ["application/octet-stream"]
    # The installer file went with the install.
    assert not [n for n in os.listdir(s.env["XDG_RUNTIME_DIR"]) if n.startswith("quorvan-update-")]
    if os.path.exists(autostart):
        with open(autostart) as f:
            assert f'Exec="{launcher}" --hidden\n' in f.read()
    print(f"    update figures: new version running {running:.1f} s after start, answering its "
          f"version {answered:.1f} s after start; installer {os.path.getsize(made.installer(VERSION_B))} bytes")


@scenario(timeout=240)
def tampered_installer_changes_nothing_and_the_agent_comes_back(s):
    _require_release_tools()
    made = releases(s.build_dir)
    s.start_desktop()
    env = _env(s, made)
    lib, launcher = _install_a(s, made, env)
    server = ReleaseServer(made, VERSION_B, tamper=True,
                           before_manifest=lambda: wait_until(s.recorded_requests, 20, "the agent's first request"))
    agent_binary = os.path.join(lib, VERSION_A, "quorvan-agent")
    with server:
        proc = s.keeper.start("quorvan_desktop-a", [launcher, "--hidden"], env)
        first = wait_until(lambda: _processes_running(agent_binary), 30, "the first agent")[0]
        s.wait_for_request("shell.quit", timeout=60)
        wait_until(lambda: any(p.startswith("/dl/") for p in server.paths()), 30, "the download")

        # The page's next status poll (every 5 s) meets the stopped agent and starts another.
        def status_after_quit():
            lines = s.recorded_requests()
            quit_at = max(i for i, r in enumerate(lines) if isinstance(r, dict) and r.get("cmd") == "shell.quit")
            return any(isinstance(r, dict) and r.get("cmd") == "status" for r in lines[quit_at + 1:])
        wait_until(status_after_quit, 30, "a page request after the quit line")
        second = wait_until(lambda: [p for p in _processes_running(agent_binary) if p != first], 30, "a new agent")
        assert second
        assert proc.poll() is None, "the shell ended"
    assert os.readlink(os.path.join(lib, "current")) == VERSION_A
    assert not os.path.exists(os.path.join(lib, VERSION_B))
    assert not [n for n in os.listdir(s.env["XDG_RUNTIME_DIR"]) if n.startswith("quorvan-update-")]

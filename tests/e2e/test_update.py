"""Updates as a user gets them: release A installed with its own installer in a fresh HOME finds
release B on the release server at start, verifies it, installs it passively and hands over to
it; a tampered B, a genuine installer of another release than the one offered, and a 1 GiB
download change nothing, and the agent comes back on the next page request."""
import os
import shutil
import time

from quorvan_e2e import Skip, scenario, wait_until
from quorvan_e2e.releases import GIB, HUGE_PATH, VERSION_A, VERSION_B, ReleaseServer, releases


def _require_release_tools():
    """The releases are built from this tree by scripts/release.sh, not taken from the build."""
    missing = [t for t in ("minisign", "openssl", "cmake", "strip") if shutil.which(t) is None]
    if missing:
        raise Skip("missing: " + ", ".join(missing))


def _installed(s):
    lib = os.path.join(s.home, ".local", "lib", "quorvan-desktop")
    return lib, os.path.join(s.home, ".local", "bin", "quorvan_desktop")


def _install(s, made, env, version):
    code, out = s.keeper.run("install-" + version, ["sh", made.installer(version)], env, 120)
    assert code == 0, out
    assert f"100% Quorvan Desktop {version} is installed" in out, out
    lib, launcher = _installed(s)
    assert os.readlink(os.path.join(lib, "current")) == version
    assert os.path.realpath(launcher) == os.path.join(lib, version, "quorvan_desktop")
    return lib, launcher


def _install_a(s, made, env):
    lib, launcher = _install(s, made, env, VERSION_A)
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
    server = ReleaseServer(made, VERSION_B, before_manifest=lambda: _wait_for_agent(s))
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


def _agent_after_the_quit_line(s, agent_binary, first):
    """The page's next status poll (every 5 s) meets the stopped agent and starts another."""
    def status_after_quit():
        lines = s.recorded_requests()
        quit_at = max(i for i, r in enumerate(lines) if isinstance(r, dict) and r.get("cmd") == "shell.quit")
        return any(isinstance(r, dict) and r.get("cmd") == "status" for r in lines[quit_at + 1:])
    wait_until(status_after_quit, 30, "a page request after the quit line")
    return wait_until(lambda: [p for p in _processes_running(agent_binary) if p != first], 30, "a new agent")


def _wait_for_agent(s):
    return wait_until(s.recorded_requests, 20, "the agent's first request")


@scenario(timeout=240)
def tampered_installer_changes_nothing_and_the_agent_comes_back(s):
    _require_release_tools()
    made = releases(s.build_dir)
    s.start_desktop()
    env = _env(s, made)
    lib, launcher = _install_a(s, made, env)
    server = ReleaseServer(made, VERSION_B, tamper=True, before_manifest=lambda: _wait_for_agent(s))
    agent_binary = os.path.join(lib, VERSION_A, "quorvan-agent")
    with server:
        proc = s.keeper.start("quorvan_desktop-a", [launcher, "--hidden"], env)
        first = wait_until(lambda: _processes_running(agent_binary), 30, "the first agent")[0]
        s.wait_for_request("shell.quit", timeout=60)
        wait_until(lambda: any(p.startswith("/dl/") for p in server.paths()), 30, "the download")
        assert _agent_after_the_quit_line(s, agent_binary, first)
        assert proc.poll() is None, "the shell ended"
    assert os.readlink(os.path.join(lib, "current")) == VERSION_A
    assert not os.path.exists(os.path.join(lib, VERSION_B))
    assert not [n for n in os.listdir(s.env["XDG_RUNTIME_DIR"]) if n.startswith("quorvan-update-")]


@scenario(timeout=240)
def a_genuine_installer_of_another_release_than_offered_is_refused(s):
    """B runs; the manifest offers 0.90.2 but serves A's genuine, validly signed installer (a
    downgrade): nothing is installed, B keeps running and its agent comes back."""
    _require_release_tools()
    made = releases(s.build_dir)
    s.start_desktop()
    env = _env(s, made)
    lib, launcher = _install(s, made, env, VERSION_B)
    older = "/dl/" + made.installer_name(VERSION_A)
    server = ReleaseServer(made, VERSION_B, before_manifest=lambda: _wait_for_agent(s))
    server.offer("0.90.2", older, VERSION_A)
    agent_binary = os.path.join(lib, VERSION_B, "quorvan-agent")
    with server:
        proc = s.keeper.start("quorvan_desktop-b", [launcher, "--hidden"], env)
        first = wait_until(lambda: _processes_running(agent_binary), 30, "the first agent")[0]
        s.wait_for_request("shell.quit", timeout=60)
        wait_until(lambda: older in server.paths(), 30, "the download")
        assert _agent_after_the_quit_line(s, agent_binary, first)
        assert proc.poll() is None, "the shell ended"
        assert not _processes_running(os.path.join(lib, VERSION_A, "quorvan_desktop")), "the older release runs"
    assert os.readlink(os.path.join(lib, "current")) == VERSION_B
    assert not os.path.exists(os.path.join(lib, VERSION_A))
    assert not [n for n in os.listdir(s.env["XDG_RUNTIME_DIR"]) if n.startswith("quorvan-update-")]
    assert server.paths().count(older) == 1
    print(f"    downgrade figures: {VERSION_B} offered 0.90.2 with {VERSION_A}'s signed installer: refused, "
          f"{VERSION_B} still running, current -> {os.readlink(os.path.join(lib, 'current'))}")


def _vm_hwm_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmHWM for {pid}")


def _refused_huge_installer(s, announced):
    """A runs; the manifest offers B with an installer of 1 GiB of zeros: the download is given up
    once it passes 512 MiB (at once when its length is announced), holding no more than that."""
    _require_release_tools()
    made = releases(s.build_dir)
    s.start_desktop()
    env = _env(s, made)
    lib, launcher = _install(s, made, env, VERSION_A)
    baseline = []
    server = ReleaseServer(made, VERSION_B, huge_announced=announced,
                           before_manifest=lambda: (_wait_for_agent(s), baseline.append(_vm_hwm_bytes(proc.pid))))
    server.offer(VERSION_B, HUGE_PATH, VERSION_B)
    agent_binary = os.path.join(lib, VERSION_A, "quorvan-agent")
    with server:
        proc = s.keeper.start("quorvan_desktop-a", [launcher, "--hidden"], env)
        first = wait_until(lambda: _processes_running(agent_binary), 30, "the first agent")[0]
        s.wait_for_request("shell.quit", timeout=60)
        wait_until(lambda: server.huge_ends, 120, "the end of the 1 GiB download")
        assert _agent_after_the_quit_line(s, agent_binary, first)
        assert proc.poll() is None, "the shell ended"
        peak = _vm_hwm_bytes(proc.pid)
    mib = 1 << 20
    print(f"    memory figures ({'announced' if announced else 'unannounced'} 1 GiB installer): shell VmHWM "
          f"{baseline[0] / mib:.0f} MiB before the check, {peak / mib:.0f} MiB after the refusal; "
          f"{server.huge_ends[0] / mib:.0f} MiB sent before the program stopped reading")
    assert os.readlink(os.path.join(lib, "current")) == VERSION_A
    assert not [n for n in os.listdir(s.env["XDG_RUNTIME_DIR"]) if n.startswith("quorvan-update-")]
    assert server.huge_ends[0] < GIB, "the whole 1 GiB was read"
    assert peak - baseline[0] < (64 if announced else 600) * mib, f"the shell grew by {(peak - baseline[0]) / mib:.0f} MiB"


@scenario(timeout=240)
def an_installer_announced_over_512_mib_is_refused_before_it_is_read(s):
    _refused_huge_installer(s, announced=True)


@scenario(timeout=240)
def an_installer_growing_past_512_mib_is_refused_as_it_arrives(s):
    _refused_huge_installer(s, announced=False)

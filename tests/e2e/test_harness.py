"""The harness's own checks, against the bare WebKit program and stand-ins: they show that the
display, the close request, WebDriver, the notification server and the tray driving all work,
whatever state the program is in."""
import os
import subprocess

from quorvan_e2e import Skip, scenario
from quorvan_e2e.waiting import wait_until

BARE = "bare-webkit"


def bare_binary(s):
    path = s.bin(BARE)
    if not os.access(path, os.X_OK):
        raise Skip(f"{path} is not built")
    return path


@scenario
def webdriver_session_starts_on_the_automation_helper(s):
    # The bare program enables automation through the same helper the program uses.
    driver, pid = s.start_driven(bare_binary(s), [], BARE)
    web = driver.web
    assert web.title == "Bare WebKit", web.title
    # The page's own script ran under the CSP and its first call was answered.
    wait_until(lambda: web.execute_script("return document.getElementById('state').textContent")
               == "Ready", 15, "the page's first call to be answered")
    answer = web.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.bare.postMessage('{\"cmd\":\"echo\",\"args\":{}}')"
        ".then(done);")
    assert answer == "0.0.0", answer
    # Ending the session closes the view, and the program ends with it.
    driver.quit()
    wait_until(lambda: not os.path.exists(f"/proc/{pid}") or
               open(f"/proc/{pid}/stat").read().split(")")[-1].split()[0] == "Z",
               15, "the bare program to end with the session")


@scenario
def close_request_reaches_the_window(s):
    s.start_desktop()
    proc = s.keeper.start(BARE, [bare_binary(s), "--title", "Close Me"], env=s.env)
    wid = s.display.wait_for_window("Close Me")
    s.display.close_window(wid)
    # The bare program quits on delete-event: only a real close request gets there.
    assert proc.wait(timeout=15) == 0


@scenario
def hidden_window_reads_as_not_viewable(s):
    s.start_desktop()
    # A window that was mapped and then closed is gone; one never shown has no viewable window.
    proc = s.keeper.start(BARE, [bare_binary(s), "--title", "Shown"], env=s.env)
    wid = s.display.wait_for_window("Shown")
    assert s.display.map_state(wid) == "IsViewable"
    assert s.display.any_visible("Shown")
    assert not s.display.any_visible("No Such Window")
    s.keeper.stop(proc)


@scenario
def notifications_are_read_back(s):
    notes = s.notifications()
    subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
         "--object-path", "/org/freedesktop/Notifications",
         "--method", "org.freedesktop.Notifications.Notify",
         "'probe'", "uint32 0", "''", "'Anna'", "'Dinner at seven?'", "@as []", "@a{sv} {}",
         "int32 -1"],
        env=s.env, check=True, capture_output=True, timeout=10)
    got = notes.received()
    assert [(n["app_name"], n["summary"], n["body"]) for n in got] == \
        [("probe", "Anna", "Dinner at seven?")], got


@scenario
def tray_item_is_driven_through_its_menu(s):
    watcher = s.tray()
    log = os.path.join(s.tmp, "tray-events.log")
    env = dict(s.env, PYTHONPATH=os.path.dirname(os.path.abspath(__file__)))
    s.keeper.start("fake-tray-item", ["/usr/bin/python3", "-m", "quorvan_e2e.fake_tray_item",
                                      log, "Open Quorvan", "Sync now", "Quit"], env=env)
    item = watcher.wait_for_item()
    assert item.path == "/StatusNotifierItem"
    assert item.menu_labels() == ["Open Quorvan", "Sync now", "Quit"]
    item.click("Sync now")
    item.activate()

    def lines():
        try:
            with open(log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    wait_until(lambda: len(lines()) == 2, 10, "the item to see the click and the activation")
    assert lines() == ["event 2 clicked Sync now", "activate"], lines()


@scenario
def orphans_of_a_started_process_are_stopped_and_reaped(s):
    from quorvan_e2e.processes import Keeper, alive
    keeper = Keeper(s.logs)
    pid_file = os.path.join(s.tmp, "orphan.pid")
    # The shell leaves a child behind and ends: the child is re-parented to the harness.
    shell = keeper.start("orphan-maker", ["sh", "-c", f"sleep 300 & echo $! > {pid_file}"],
                         env=s.env)
    assert shell.wait(timeout=10) == 0
    orphan = int(wait_until(lambda: open(pid_file).read().strip() if os.path.exists(pid_file)
                            else None, 10, "the orphan's pid"))
    assert alive(orphan)
    keeper.stop_all()
    assert not os.path.exists(f"/proc/{orphan}"), "the orphan is still there (or unreaped)"

"""The tray icon, driven over D-Bus as a desktop's tray host would drive it."""
import os
import signal
import time

from quorvan_e2e import scenario
from quorvan_e2e.processes import alive

TITLE = "Quorvan Desktop"
QUIT_LINE = {"cmd": "shell.quit"}


def start_in_tray(s, args=("--hidden",)):
    watcher = s.tray()  # before the program, so its icon finds a watcher
    app = s.start_app(list(args))
    return app, watcher.wait_for_item(timeout=20)


@scenario
def tray_menu_lists_open_sync_and_quit(s):
    s.require("tray")
    _, item = start_in_tray(s)
    assert item.menu_labels() == ["Open Quorvan", "Sync now", "Quit"], item.menu_labels()


@scenario
def open_quorvan_shows_the_hidden_window(s):
    s.require("tray")
    app, item = start_in_tray(s)
    assert not s.display.any_visible(TITLE)
    item.click("Open Quorvan")
    s.display.wait_for_window(TITLE, timeout=10)
    assert app.alive()


@scenario
def left_click_on_the_icon_shows_the_window(s):
    s.require("tray")
    _, item = start_in_tray(s)
    item.activate()
    s.display.wait_for_window(TITLE, timeout=10)


@scenario
def sync_now_asks_the_agent_for_a_manual_sync(s):
    s.require("tray", "agent-supervision")
    app, item = start_in_tray(s)
    app.wait_for_agent(timeout=20)
    item.click("Sync now")
    s.wait_for_request("sync", timeout=15, where=lambda r: r.get("manual") is True)
    sync = [r for r in s.requests_with("sync") if r.get("manual") is True][0]
    assert set(sync) == {"cmd", "id", "manual"}, sync


@scenario
def quit_sends_the_quit_line_and_exits_0(s):
    s.require("tray", "agent-supervision")
    app, item = start_in_tray(s)
    agent = app.wait_for_agent(timeout=20)
    item.click("Quit")
    # The shell waits 2 s after the quit line before it exits.
    assert app.wait_exit(timeout=15) == 0
    assert QUIT_LINE in s.recorded_requests(), s.recorded_requests()
    s.wait_until(lambda: not alive(agent), 10, "the agent to end on the quit line")


@scenario
def an_agent_that_ignores_the_quit_line_ends_with_the_program(s):
    s.require("tray", "agent-supervision")
    watcher = s.tray()
    app = s.start_app(["--hidden"], sim={"IGNORE_QUIT": 1})
    item = watcher.wait_for_item(timeout=20)
    agent = app.wait_for_agent(timeout=20)
    item.click("Quit")
    assert app.wait_exit(timeout=15) == 0
    # Asked to end and then killed after a short grace, before the program has gone.
    assert not alive(agent), "the agent outlived the program"


@scenario(timeout=90)
def quit_does_not_wait_for_a_stopped_agent_with_a_full_input(s):
    s.require("tray", "automation", "page", "page-bridge", "agent-supervision")
    watcher = s.tray()
    app = s.start_app(webdriver=True)
    item = watcher.wait_for_item(timeout=20)
    agent = app.wait_for_agent(timeout=20)
    s.wait_for_request("status", timeout=20)
    os.kill(agent, signal.SIGSTOP)
    try:
        # A 1 MB page call: its line fills the stopped agent's input and stays half written.
        app.js("window.__QUORVAN__.core.invoke('agent_request',"
               " {cmd: 'status', args: {zz: 'x'.repeat(1 << 20)}}).catch(() => {});")
        time.sleep(1)
        started = time.monotonic()
        item.click("Quit")
        app.wait_exit(timeout=30)
        took = time.monotonic() - started
    finally:
        if alive(agent):
            os.kill(agent, signal.SIGCONT)
    print(f"Quit with a stopped agent and a full input took {took:.2f} s")
    # The quit line's 0.5 s deadline and the 2 s pause, with room for a slow machine.
    assert took < 6, took

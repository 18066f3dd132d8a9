"""What's new in the real window: the card once after an update and never after a fresh install,
its switch kept by the agent across starts, and the version history."""
import os
import signal

from quorvan_e2e import scenario
from quorvan_e2e.locales import german_env
from quorvan_e2e.pictures import view_shot

PAGE_FEATURES = ("automation", "page", "page-bridge", "agent-supervision")
TITLE = "Hi, here's what's new in this app"
KEEP = "Continue showing what's new"
ICONS = {"sparkles": "\u2728", "lock": "\U0001F512", "photo": "\U0001F5BC\uFE0F",
         "chat": "\U0001F4AC", "mail": "\u2709\uFE0F", "sync": "\U0001F504", "speed": "\u26A1",
         "fix": "\U0001F6E0\uFE0F", "folder": "\U0001F4C1"}


def start(s, sim):
    s.require(*PAGE_FEATURES)
    return s.start_app(webdriver=True, sim=dict({"LINKED": 1}, **sim))


def stop(s, app, timeout=15):
    """Ends the program the ordinary way (its session closed, else a termination request) and
    waits for it and its agent, so the next start is a new first instance on the same account."""
    agents = app.agents()
    app.driver.quit()
    try:
        s.wait_until(lambda: not app.alive(), timeout / 2, "the program to end with its session")
    except AssertionError:
        os.kill(app.pid, signal.SIGTERM)
        s.wait_until(lambda: not app.alive(), timeout / 2, "the program to end")
    s.wait_until(lambda: not any(os.path.exists(f"/proc/{p}/cmdline") and
                                 open(f"/proc/{p}/cmdline", "rb").read() for p in agents),
                 timeout, "the agent to end")


def card(app):
    return app.js("""
        const o = document.getElementById('whatsnew');
        return {
          shown: o.getClientRects().length > 0,
          title: document.querySelector('#whatsnew h2').textContent,
          lines: Array.from(document.querySelectorAll('#whatsnew li')).map((li) =>
            Array.from(li.children).map((c) => c.textContent)),
          go: document.getElementById('wn-go').textContent,
          keep: document.getElementById('wn-keep-label').textContent,
          kept: document.getElementById('wn-keep').checked,
        };""")


def setting(app):
    """The main screen's switch once its label is filled (its value follows when the agent has
    answered), else None."""
    return app.js("""
        const label = document.getElementById('wn-setting-label').textContent;
        return label ? [label, document.getElementById('wn-setting').checked] : null;""")


def agent_call(app, cmd, args=None):
    """The agent's answer to `cmd`, asked through the page's own way to the shell."""
    return app.web.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__QUORVAN__.core.invoke('agent_request', {cmd: arguments[0], args: arguments[1]})"
        "  .then(done, (e) => done({failed: String(e)}));", cmd, args or {})


def switch_writes(s):
    return [r.get("enabled") for r in s.requests_with("whatsnew.set") if "enabled" in r]


@scenario
def fresh_install_shows_no_card(s):
    app = start(s, {"WHATSNEW": "auto"})
    s.wait_until(lambda: setting(app), 20, "the what's-new setting to be bound")
    # The check has finished (the setting is bound only after it) and showed nothing.
    assert not card(app)["shown"]
    checks = [{k: v for k, v in r.items() if k != "id"} for r in s.requests_with("whatsnew.check")]
    assert checks == [{"cmd": "whatsnew.check", "platform": "win", "build": "0.2.65",
                       "ready": True}], checks
    assert setting(app) == [KEEP, True]


@scenario(timeout=150)
def card_shows_once_and_its_switch_is_kept_by_the_agent(s):
    app = start(s, {"WHATSNEW": "new"})
    shown = s.wait_until(lambda: card(app)["shown"] and card(app), 20, "the what's-new card")
    notes = next(v for v in agent_call(app, "whatsnew.history")["versions"]
                 if v["version"] == "0.2.65")["items"]
    assert shown["title"] == TITLE and shown["go"] == "Continue" and shown["keep"] == KEEP
    assert shown["lines"] == [[ICONS.get(n.get("icon"), "\u2022"), n["en"]] for n in notes], \
        shown["lines"]
    # The card's box follows the stored switch (on), and the main screen's one is not bound yet.
    s.wait_until(lambda: s.requests_with("whatsnew.set"), 10, "the switch to be read")
    assert card(app)["kept"] is True and setting(app) is None
    view_shot(s, app, "whatsnew-card.png")
    # Every note's icon keeps its 28px column, also beside a note that wraps to two lines.
    widths = app.js("return Array.from(document.querySelectorAll('#whatsnew .wn-icon'))"
                    ".map((e) => Math.round(e.getBoundingClientRect().width));")
    assert widths == [28] * len(notes), widths

    # Switched off on the card: the agent is told at once; Continue closes the card and the main
    # screen's box then shows the switch off.
    app.js("document.getElementById('wn-keep').click()")
    s.wait_until(lambda: switch_writes(s) == [False], 10, "whatsnew.set {enabled: false}")
    app.js("document.getElementById('wn-go').click()")
    s.wait_until(lambda: not card(app)["shown"], 10, "the card to close")
    s.wait_until(lambda: setting(app) == [KEEP, False], 10, "the main-screen switch off")

    # The next start: no card (shown once per build), and the switch is still off.
    stop(s, app)
    app = start(s, {"WHATSNEW": "new"})
    # Ticked as the page loads, then the stored value once the agent has answered.
    s.wait_until(lambda: setting(app) == [KEEP, False], 20, "the main-screen switch off")
    assert not card(app)["shown"]
    # Switched on again from the main screen.
    app.js("document.getElementById('wn-setting').click()")
    s.wait_until(lambda: switch_writes(s) == [False, True], 10, "whatsnew.set {enabled: true}")
    assert len(s.requests_with("whatsnew.check")) == 2


@scenario
def version_history_lists_every_version_newest_first_with_the_running_one_marked(s):
    app = start(s, {"WHATSNEW": "none"})
    s.wait_until(lambda: app.js("return document.querySelectorAll('#vh-list h3').length") > 0,
                 20, "the version history")
    assert app.text("#vh-title") == "Version history"
    assert app.js("return document.getElementById('vh').open") is False
    running = app.web.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__QUORVAN__.app.getVersion().then(done, () => done(null));")
    versions = agent_call(app, "whatsnew.history")["versions"]
    expected = []
    for v in versions:
        heading = "v" + v["version"] + "  " + v["date"]
        if v["version"] == running:
            heading += "  (current version)"
        expected.append([heading] + [ICONS.get(n.get("icon"), "\u2022") + " " + n["en"]
                                     for n in v["items"]])
    drawn = app.js("""
        return Array.from(document.querySelectorAll('#vh-list > div')).map((d) =>
          [d.querySelector('h3').textContent].concat(
            Array.from(d.querySelectorAll('li')).map((li) => li.textContent)));""")
    assert drawn == expected, drawn
    # Newest first, and exactly the running version is marked.
    assert [d[0].split("  ")[0] for d in drawn][0] == "v" + running
    assert sum(1 for d in drawn if d[0].endswith("(current version)")) == 1
    app.js("document.getElementById('vh-title').click()")
    s.wait_until(lambda: app.js("return document.getElementById('vh').open"), 5,
                 "the history to open")
    view_shot(s, app, "whatsnew-history.png")


@scenario
def card_and_history_speak_german_in_a_german_session(s):
    s.require(*PAGE_FEATURES)
    app = s.start_app(webdriver=True, sim={"LINKED": 1, "WHATSNEW": "new"}, env=german_env(s))
    shown = s.wait_until(lambda: card(app)["shown"] and card(app), 20, "the what's-new card")
    running = next(v for v in agent_call(app, "whatsnew.history")["versions"]
                   if v["version"] == "0.2.65")
    notes = running["items"]
    assert (shown["title"], shown["go"], shown["keep"]) == \
        ("Hallo, das ist neu in dieser App", "Weiter", "Weiterhin anzeigen, was neu ist"), shown
    assert [line[1] for line in shown["lines"]] == [n["de"] for n in notes]
    view_shot(s, app, "whatsnew-card-de.png")
    app.js("document.getElementById('wn-go').click()")
    s.wait_until(lambda: setting(app), 10, "the main-screen switch")
    assert setting(app)[0] == "Weiterhin anzeigen, was neu ist"
    assert app.text("#vh-title") == "Versionsverlauf"
    s.wait_until(lambda: app.js("return document.querySelectorAll('#vh-list h3').length") > 0,
                 10, "the version history")
    assert app.text("#vh-list h3") == f"v0.2.65  {running['date']}  (aktuelle Version)"

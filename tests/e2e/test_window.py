"""The main window: it opens with the page, stays hidden with --hidden, hides on close and comes
forward on a second start."""
from quorvan_e2e import scenario

TITLE = "Quorvan Desktop"


@scenario
def window_opens_with_the_page(s):
    s.require("automation", "page")
    app = s.start_app(webdriver=True)
    assert app.web.title == TITLE, app.web.title
    s.wait_until(lambda: app.js(
        "const on = document.querySelector('#tabs button.on');"
        "return on ? Object.values(on.dataset) : null;") == ["media"], 20,
        "the Media tab to be the selected one")
    assert app.js("return document.getElementById('media').hidden") is False
    assert app.js("return document.querySelectorAll('#tabs button.on').length") == 1
    s.display.wait_for_window(TITLE)


@scenario
def hidden_start_stays_invisible(s):
    s.require()
    app = s.start_app(["--hidden"])
    # A shown start maps its window well within this time (see the scenarios below).
    s.holds_for(lambda: app.alive() and not s.display.any_visible(TITLE), 3.0,
                "the program running with its window invisible")


@scenario
def hidden_start_still_starts_the_agent(s):
    s.require("agent-supervision")
    app = s.start_app(["--hidden"])
    agent = app.wait_for_agent(timeout=20)
    with open(f"/proc/{agent}/cmdline", "rb") as f:
        assert f.read().split(b"\0")[1:2] == [b"serve"]
    assert not s.display.any_visible(TITLE)


@scenario
def closing_the_window_hides_it_and_the_program_lives_on(s):
    s.require()
    app = s.start_app()
    wid = s.display.wait_for_window(TITLE)
    s.display.close_window(wid)
    s.wait_until(lambda: not s.display.any_visible(TITLE), 10, "the window to hide")
    s.holds_for(lambda: app.alive() and not s.display.any_visible(TITLE), 2.0,
                "the program running with its window hidden")


@scenario
def second_start_brings_the_window_forward_and_exits_0(s):
    s.require()
    app = s.start_app()
    wid = s.display.wait_for_window(TITLE)
    s.display.close_window(wid)
    s.wait_until(lambda: not s.display.any_visible(TITLE), 10, "the window to hide")
    # Any arguments, "--hidden" included, only bring the first window forward.
    for args in (["--hidden"], ["--something", "else"]):
        code, output = s.run_app(args)
        assert code == 0, f"second start {args} ended with {code}: {output}"
        s.display.wait_for_window(TITLE, timeout=10)
        assert app.alive()
        s.display.close_window(s.display.wait_for_window(TITLE))
        s.wait_until(lambda: not s.display.any_visible(TITLE), 10, "the window to hide")

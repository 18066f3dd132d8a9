"""The storage banner seen in the real window: shown only to a parent family over its free pool,
the approval, the account-closing note, and its texts in English and German."""
import os
import threading

from quorvan_e2e import scenario
from quorvan_e2e.locales import german_env
from quorvan_e2e.pictures import display_shot, view_shot

PAGE_FEATURES = ("automation", "page", "page-bridge", "agent-supervision")
CLOSE_INFO = ("Closing an account is done in the Quorvan app on your iPhone: Settings > Profile > "
              "Delete account. It asks you to confirm and gives you 30 days to change your mind. "
              "Nothing is deleted from this PC.")

# What the stand-in's over-the-pool parent family reads (123.4 GB of 100 GB at EUR 0.10).
EN = {
    "title": "123 GB of 100 GB used",
    "body": " Email and files share 100 GB free per family. Extra storage costs EUR 0.10 per GB. "
            "Charging starts later; nothing stops working.",
    "buttons": ["Approve extra storage", "Close account"],
    "approved": "Extra storage approved (123 GB used)",
}
DE = {
    "title": "123 GB von 100 GB belegt",
    "body": " E-Mails und Dateien teilen sich 100 GB kostenlos pro Familie. Zusätzlicher Speicher "
            "kostet 0.10 EUR pro GB. Abgerechnet wird erst später; nichts wird gestoppt.",
    "buttons": ["Zusatzspeicher genehmigen", "Konto schließen"],
    "approved": "Zusatzspeicher genehmigt (123 GB belegt)",
}


def start(s, sim, env=None, answers=None):
    s.require(*PAGE_FEATURES)
    extra = dict(env or {})
    if answers is not None:
        extra["QUORVAN_DIALOG_ANSWERS"] = answers
    return s.start_app(webdriver=True, sim=dict({"LINKED": 1}, **sim), env=extra)


def banner(app):
    """The banner as the user sees it: shown or not, its look, and its texts."""
    return app.js("""
        const el = document.getElementById('storage-banner');
        const strong = el.querySelector('strong');
        const body = strong && strong.nextElementSibling;
        return {
          shown: el.getClientRects().length > 0,
          className: el.className,
          title: strong ? strong.textContent : null,
          body: body ? body.textContent : null,
          buttons: Array.from(el.querySelectorAll('button')).map((b) => b.textContent),
          failed: (el.querySelector('div.small') || {}).textContent || null,
          text: el.textContent,
        };""")


def wait_banner(s, app, timeout=20):
    shown = s.wait_until(lambda: banner(app)["shown"] and banner(app), timeout, "the banner")
    # The linked screen is complete once the what's-new setting has its label (filled last).
    s.wait_until(lambda: app.text("#wn-setting-label"), timeout, "the linked screen")
    return shown


def storage_requests(s):
    return [{k: v for k, v in r.items() if k != "id"} for r in s.recorded_requests()
            if isinstance(r, dict) and r.get("cmd") in
            ("account.get", "account.storage_approve", "trace.mail")]


def no_banner_case(storage):
    def run(s):
        app = start(s, {"STORAGE": storage})
        s.wait_for_request("account.get", timeout=25)
        # The reply follows at once; a banner would be drawn well within this time.
        s.holds_for(lambda: not banner(app)["shown"], 3.0, f"no banner ({storage})")
        assert storage_requests(s) == [{"cmd": "account.get", "path": "/v1/me/storage"}], \
            storage_requests(s)
    run.__name__ = f"no_banner_when_storage_is_{storage}"
    return scenario(run)


# Under the pool, a child's account (403) and the endpoint not deployed (404): no banner.
for _storage in ("under", "child", "404"):
    no_banner_case(_storage)


@scenario
def over_the_pool_parent_approves_extra_storage(s):
    # Replies come 800 ms late, so the approval under way can be seen.
    app = start(s, {"STORAGE": "over", "DELAY_MS": 800})
    shown = wait_banner(s, app)
    assert shown["className"] == "storage-banner"
    assert (shown["title"], shown["body"], shown["buttons"], shown["failed"]) == \
        (EN["title"], EN["body"], EN["buttons"], None), shown
    # It stands above every screen, not only Media.
    app.js("document.querySelector('#tabs button[data-tab=emails]').click()")
    assert banner(app)["shown"]
    app.js("document.querySelector('#tabs button[data-tab=media]').click()")
    view_shot(s, app, "banner-en.png")

    from selenium.webdriver.common.by import By
    approve = app.web.find_element(By.CSS_SELECTOR, "#storage-banner button:not(.danger)")
    approve.click()
    assert (approve.text, approve.is_enabled()) == ("Approving\u2026", False)
    s.wait_until(lambda: banner(app)["className"] == "storage-ok quiet small", 15,
                 "the approved line")
    now = banner(app)
    assert now["text"] == EN["approved"] and now["buttons"] == [], now
    assert storage_requests(s) == [
        {"cmd": "account.get", "path": "/v1/me/storage"},
        {"cmd": "account.storage_approve"},
    ], storage_requests(s)
    view_shot(s, app, "banner-approved-en.png")


@scenario
def close_account_shows_where_an_account_is_closed(s):
    # The message box is held on screen (its answer comes through a FIFO) so it can be seen.
    fifo = os.path.join(s.tmp, "dialog-answers.txt")
    os.mkfifo(fifo)
    app = start(s, {"STORAGE": "over"}, answers=fifo)
    wait_banner(s, app)
    from selenium.webdriver.common.by import By
    app.web.find_element(By.CSS_SELECTOR, "#storage-banner button.danger").click()
    # The box carries the product name as its title, like the main window: two of them now.
    s.wait_until(lambda: len(s.display.find_windows("Quorvan Desktop", only_visible=True)) >= 2,
                 15, "the message box")
    display_shot(s, "banner-close-account.png")
    fed = threading.Event()

    def feed():
        fd = os.open(fifo, os.O_WRONLY)
        try:
            os.write(fd, b"true\n")
        finally:
            os.close(fd)
            fed.set()

    threading.Thread(target=feed, daemon=True).start()
    if not fed.wait(10):
        os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        raise AssertionError("the program did not read the dialog answer")
    s.wait_until(lambda: len(s.display.find_windows("Quorvan Desktop", only_visible=True)) == 1,
                 15, "the message box to close")
    # Information only: nothing went to the agent, and the banner is as it was.
    assert storage_requests(s) == [{"cmd": "account.get", "path": "/v1/me/storage"}]
    assert banner(app)["buttons"] == EN["buttons"]


@scenario
def banner_speaks_the_engines_preferred_language(s):
    s.require(*PAGE_FEATURES)
    app = start(s, {"STORAGE": "over"}, env=german_env(s))
    languages = app.js("return navigator.languages")
    assert languages and languages[0].lower().startswith("de"), languages
    shown = wait_banner(s, app)
    assert (shown["title"], shown["body"], shown["buttons"]) == \
        (DE["title"], DE["body"], DE["buttons"]), shown
    view_shot(s, app, "banner-de.png")
    from selenium.webdriver.common.by import By
    app.web.find_element(By.CSS_SELECTOR, "#storage-banner button:not(.danger)").click()
    s.wait_until(lambda: banner(app)["text"] == DE["approved"], 15, "the approved line in German")


# Where the Chats composer, its status line and the Gallery's grid end, and whether the page
# itself scrolls, with the window as it stands.
FIT = """
    const bottom = (sel) => { const e = document.querySelector(sel);
                              return e ? Math.round(e.getBoundingClientRect().bottom) : null; };
    return {height: innerHeight, page: document.scrollingElement.scrollHeight,
            composer: bottom('#composer'), status: bottom('#chat-msg'),
            grid: bottom('#gal-scroll'), side: bottom('.gal-side')};"""


def count(app, selector):
    return app.js("return document.querySelectorAll(arguments[0]).length", selector)


def within(s, app, parts, shot):
    """The page does not scroll and the named parts end inside the window; a picture of it."""
    at = app.js(FIT)
    assert all(at[p] <= at["height"] for p in ("page",) + parts), (shot, at)
    view_shot(s, app, shot)


def fit_case(scheme, env, storage):
    """Chats with a thread open and the Gallery's grid, at 1,100 and 640 px wide in a window
    800 px high: every part of both screens lies inside the window and the page itself does
    not scroll, with the banner above them or without it."""
    def run(s):
        app = start(s, {"STORAGE": storage}, env=env)
        if storage == "over":
            wait_banner(s, app)
        else:
            s.wait_for_request("account.get", timeout=25)
        for width in (1100, 640):
            app.web.set_window_size(width, 800)
            s.wait_until(lambda: width - 40 < app.js("return innerWidth") <= width, 10,
                         f"a window {width} wide")
            app.js("document.querySelector('#tabs button[data-tab=chats]').click()")
            s.wait_until(lambda: count(app, "#convs > li"), 20, "the conversations")
            app.js("document.querySelector('#convs > li').click()")
            s.wait_until(lambda: count(app, "#msgs > li"), 20, "the thread")
            within(s, app, ("composer", "status"), f"fit-{storage}-{scheme}-chats-{width}.png")
            app.js("document.querySelector('#tabs button[data-tab=gallery]').click()")
            s.wait_until(lambda: count(app, ".gal-cell img"), 30, "the gallery's pictures")
            within(s, app, ("grid", "side"), f"fit-{storage}-{scheme}-gallery-{width}.png")
    run.__name__ = f"chats_and_gallery_fit_the_window_with_storage_{storage}_in_the_{scheme}_scheme"
    return scenario(timeout=150)(run)


for _scheme, _env in (("light", {"GTK_THEME": "Adwaita"}), ("dark", {"GTK_THEME": "Adwaita:dark"})):
    fit_case(_scheme, _env, "over")
fit_case("light", {"GTK_THEME": "Adwaita"}, "under")

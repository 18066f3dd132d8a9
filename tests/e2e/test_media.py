"""The Media screen driven as a user drives it: the first poll's failure, linking with the QR
code and the number, folder pairs with Copy and Move, a stopped agent, and texts with markup
characters. The real program with the stand-in agent; native dialogs are answered from a file."""
import json
import os
import signal
import stat
import subprocess
import threading

from quorvan_e2e import scenario
from quorvan_e2e.pictures import artifact, display_shot, view_shot

STOPPED = "The sync agent stopped; it restarts with your next action."
COPY_EXPLAIN = "Copy: files stay on this computer and are also saved to the cloud."
MOVE_EXPLAIN = ("Move: after saving to the cloud, files go to the Recycle Bin here and open "
                "again from the cloud.")
BACK_TO_COPY = ("Copy: new files are only copied. Files already moved stay in the Recycle Bin; "
                "nothing is restored.")
FILES_KEPT = "Files kept. The folder stays in Move for new files."
PAGE_FEATURES = ("automation", "page", "page-bridge", "agent-supervision")


# ---- helpers ---------------------------------------------------------------------------------

class Answers:
    """The native dialogs' answers (one JSON value per line, used in order). The program reads
    the file anew at every dialog, so answers may be added while it runs. `hold()` turns the file
    into a FIFO: the next dialog then stays on screen until `release()` writes the answers."""

    def __init__(self, s):
        self.path = os.path.join(s.tmp, "dialog-answers.txt")
        self.lines = []
        self._write()

    def _write(self):
        with open(self.path, "w") as f:
            f.write("".join(json.dumps(v) + "\n" for v in self.lines))

    def add(self, *values):
        self.lines.extend(values)
        self._write()

    def hold(self):
        os.unlink(self.path)
        os.mkfifo(self.path)

    def release(self, *values, timeout=10):
        """Answers the held dialog and makes the file a plain file again."""
        self.lines.extend(values)
        text = "".join(json.dumps(v) + "\n" for v in self.lines).encode()
        done = threading.Event()
        failure = []

        def feed():
            try:
                fd = os.open(self.path, os.O_WRONLY)  # blocks until the program reads
                try:
                    os.write(fd, text)
                finally:
                    os.close(fd)
            except OSError as e:
                failure.append(e)
            done.set()

        threading.Thread(target=feed, daemon=True).start()
        if not done.wait(timeout):
            # Unblock our own writer before giving up, so the thread ends.
            os.close(os.open(self.path, os.O_RDONLY | os.O_NONBLOCK))
            raise AssertionError("the program did not read the held dialog answers")
        if failure:
            raise failure[0]
        if stat.S_ISFIFO(os.stat(self.path).st_mode):
            os.unlink(self.path)
        self._write()


def start(s, sim, answers=None, env=None):
    s.require(*PAGE_FEATURES)
    extra = dict(env or {})
    if answers is not None:
        extra["QUORVAN_DIALOG_ANSWERS"] = answers.path
    return s.start_app(webdriver=True, sim=sim, env=extra)


def shown(app, selector):
    """Whether the element is on screen (present, not hidden itself or by an ancestor)."""
    return app.js("const e = document.querySelector(arguments[0]);"
                  "return !!e && e.getClientRects().length > 0;", selector)


def click(app, selector):
    from selenium.webdriver.common.by import By
    app.web.find_element(By.CSS_SELECTOR, selector).click()


def pair_rows(app):
    """The pair list as the user reads it: name line, folder line, the buttons' texts, and the
    Copy/Move switch's selected button."""
    return app.js("""
        return Array.from(document.querySelectorAll('#pairs > li')).map((li) => {
          const name = li.querySelector('.name');
          const root = li.querySelector('.root');
          const seg = li.querySelector('.segs .seg.on');
          return {
            name: name ? name.firstChild.textContent : null,
            root: root ? root.textContent : null,
            buttons: Array.from(li.querySelectorAll(':scope > button')).map((b) => b.textContent),
            mode: seg ? seg.textContent : null,
          };
        });""")


def click_in_row(app, root, label):
    """Clicks the button `label` in the row of the folder `root`."""
    done = app.js("""
        for (const li of document.querySelectorAll('#pairs > li')) {
          const r = li.querySelector('.root');
          if (!r || r.textContent !== arguments[0]) continue;
          for (const b of li.querySelectorAll('button')) {
            if (b.textContent === arguments[1]) { b.click(); return true; }
          }
        }
        return false;""", root, label)
    assert done, f"no button {label!r} in the row of {root!r}"


def row_of(app, root):
    rows = [r for r in pair_rows(app) if r["root"] == root]
    return rows[0] if rows else None


def without_id(request):
    return {k: v for k, v in request.items() if k != "id"}


def pair_requests(s):
    return [without_id(r) for r in s.recorded_requests()
            if isinstance(r, dict) and str(r.get("cmd", "")).startswith("pair.")]


def element_shot(s, app, selector, name):
    """A picture of one element: the view's screenshot cut to the element's box. (WebKitWebDriver's
    own element screenshot comes out shifted here, so it is not used.)"""
    whole = view_shot(s, app, "view-" + name)
    x, y, w, h = app.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                        "const k = window.devicePixelRatio || 1;"
                        "return [r.left * k, r.top * k, r.width * k, r.height * k].map(Math.round);",
                        selector)
    out = artifact(s, name)
    subprocess.run(["convert", whole, "-crop", f"{w}x{h}+{x}+{y}", "+repage", out], check=True,
                   capture_output=True, timeout=20)
    os.unlink(whole)
    return out


def wait_linked(s, app, timeout=20):
    s.wait_until(lambda: shown(app, "#linked") and not shown(app, "#unlinked"), timeout,
                 "the linked panel")


def wait_msg(s, app, text, timeout=20):
    s.wait_until(lambda: app.text("#msg") == text, timeout,
                 f"#msg to read {text!r} (last: {app.text('#msg')!r})")


def folder(s, *parts, files=()):
    path = os.path.join(s.tmp, *parts)
    os.makedirs(path, exist_ok=True)
    for name, size in files:
        with open(os.path.join(path, name), "wb") as f:
            f.write(b"q" * size)
    return path


# ---- scenarios -------------------------------------------------------------------------------

@scenario
def failed_first_poll_hides_both_panels_and_shows_the_text(s):
    # Every agent ends at once: the first poll fails; the page shows the failure's text and draws
    # neither panel, and keeps it that way while later polls fail too.
    app = start(s, {"EXIT_AT_START": 3})
    # The poll's own failure (its request and the one retry on a new agent both meet an agent
    # that has ended). The agent-exited line may be written just after it, so every text the
    # line takes is recorded; a later poll fails the same way.
    app.js("window.__msgTexts = [];"
           "new MutationObserver(() => window.__msgTexts.push("
           "  document.getElementById('msg').textContent))"
           "  .observe(document.getElementById('msg'), {childList: true, characterData: true,"
           "           subtree: true});")
    s.wait_until(lambda: "the agent is not running" in app.js("return window.__msgTexts"), 20,
                 "the poll's failure text in #msg")
    texts = {"the agent is not running", STOPPED}
    s.holds_for(lambda: app.text("#msg") in texts and not shown(app, "#unlinked")
                and not shown(app, "#linked"), 6.0,
                "both panels hidden with a failure text shown")
    assert shown(app, "#msg")


@scenario
def missing_agent_shows_the_start_failure(s):
    # The program next to no agent at all: the shell cannot start one, and the page shows the
    # shell's own text for it.
    s.require(*PAGE_FEATURES)
    lonely = folder(s, "lonely", "bin")
    program = os.path.join(lonely, "quorvan_desktop")
    with open(s.bin("quorvan_desktop"), "rb") as src, open(program, "wb") as dst:
        dst.write(src.read())
    os.chmod(program, 0o755)
    s.build_dir = os.path.dirname(lonely)  # start_app runs <build>/bin/quorvan_desktop
    app = s.start_app(webdriver=True)
    s.wait_until(lambda: (app.text("#msg") or "").startswith("cannot start the sync agent: "),
                 20, f"the start failure in #msg (last: {app.text('#msg')!r})")
    assert not shown(app, "#unlinked") and not shown(app, "#linked")


@scenario(timeout=150)
def linking_shows_a_readable_code_then_the_number_then_the_linked_panel(s):
    # One code per link (a new one only after a minute), the phone "scans" after 12 s.
    app = start(s, {"LINKED": 0, "QR_MS": 60000, "SCAN_MS": 12000})
    app.js("window.__qrTexts = [];"
           "window.__QUORVAN__.event.listen('agent-event', (e) => {"
           "  if (e && e.event === 'qr') window.__qrTexts.push(e.text); });")
    s.wait_until(lambda: shown(app, "#unlinked") and not shown(app, "#linked"), 20,
                 "the link panel")
    assert not shown(app, "#confirm")
    click(app, "#link")
    s.wait_until(lambda: app.js("return document.querySelectorAll('#qr svg').length") == 1, 15,
                 "the QR code in #qr")
    sent = app.js("return window.__qrTexts.slice()")
    assert len(sent) == 1, sent
    size = app.js("const r = document.querySelector('#qr svg').getBoundingClientRect();"
                  "return [Math.round(r.width), Math.round(r.height)];")
    assert size == [220, 220], size

    shot = element_shot(s, app, "#qr", "media-link-qr.png")
    decoded = subprocess.run(["zbarimg", "--raw", "-q", shot], capture_output=True, text=True,
                             timeout=20)
    assert decoded.returncode == 0, f"zbarimg could not read the code: {decoded.stderr}"
    assert decoded.stdout.strip() == sent[-1], (decoded.stdout, sent)
    assert sent[-1].startswith("quorvan://link?")

    # The phone scans: link.begin answers with the number, the code goes away.
    s.wait_until(lambda: shown(app, "#confirm"), 25, "the number panel")
    number = app.text("#number")
    assert len(number) == 7 and number[3] == " " and (number[:3] + number[4:]).isdigit(), number
    assert app.js("return document.getElementById('qr').childNodes.length") == 0
    view_shot(s, app, "media-link-number.png")

    click(app, "#yes")
    wait_linked(s, app)
    assert not shown(app, "#confirm")
    assert app.text("#who") == "Connected as this account" or \
        app.text("#who").startswith("Connected as ")
    assert [without_id(r) for r in s.requests_with("link.begin")] == \
        [{"cmd": "link.begin", "name": "Windows PC", "chat": True}]
    assert len(s.requests_with("link.confirm")) == 1
    assert app.text("#msg") == ""


@scenario
def cancelling_the_number_check_clears_the_code(s):
    app = start(s, {"LINKED": 0, "QR_MS": 60000, "SCAN_MS": 1500})
    s.wait_until(lambda: shown(app, "#unlinked"), 20, "the link panel")
    click(app, "#link")
    s.wait_until(lambda: shown(app, "#confirm"), 20, "the number panel")
    click(app, "#no")
    s.wait_until(lambda: not shown(app, "#confirm"), 10, "the number panel to close")
    assert app.js("return document.getElementById('qr').childNodes.length") == 0
    assert len(s.requests_with("link.decline")) == 1 and not s.requests_with("link.confirm")
    # Still not linked: the next polls keep the link panel.
    s.wait_for_request("status", count=len(s.requests_with("status")) + 1, timeout=10)
    assert shown(app, "#unlinked") and not shown(app, "#linked")
    assert app.text("#msg") == ""


@scenario(timeout=150)
def folder_pairs_add_pause_remove_and_switch_copy_and_move(s):
    answers = Answers(s)
    media = folder(s, "Pictures")
    docs = folder(s, "Papers", files=[("a.txt", 1000), ("b.txt", 1000), ("c.txt", 48)])
    app = start(s, {"LINKED": 1}, answers=answers)
    wait_linked(s, app)
    assert pair_rows(app) == []

    # A Media folder.
    answers.add(media)
    click(app, "#add")
    s.wait_until(lambda: row_of(app, media), 15, "the Media row")
    assert row_of(app, media) == {"name": "Media", "root": media, "buttons": ["Pause", "Remove"],
                                  "mode": None}

    # A Documents folder in Move: the panel explains the choice, then goes away.
    click(app, "#add-docs")
    s.wait_until(lambda: shown(app, "#doc-add"), 5, "the Documents panel")
    assert app.text("#doc-explain") == COPY_EXPLAIN
    click(app, "#doc-mode input[value=move]")
    assert app.text("#doc-explain") == MOVE_EXPLAIN
    answers.add(docs)
    click(app, "#doc-go")
    s.wait_until(lambda: row_of(app, docs), 15, "the Documents row")
    assert not shown(app, "#doc-add")
    assert row_of(app, docs) == {"name": "Documents", "root": docs,
                                 "buttons": ["Pause", "Remove"], "mode": "Move"}

    # Pause, Resume, Remove on the Media row.
    click_in_row(app, media, "Pause")
    s.wait_until(lambda: (row_of(app, media) or {}).get("buttons") == ["Resume", "Remove"], 15,
                 "the Media row paused")
    assert app.js("return document.querySelector('#pairs .name').textContent").startswith(
        "Media (paused)")
    click_in_row(app, media, "Resume")
    s.wait_until(lambda: (row_of(app, media) or {}).get("buttons") == ["Pause", "Remove"], 15,
                 "the Media row resumed")
    click_in_row(app, media, "Remove")
    s.wait_until(lambda: row_of(app, media) is None, 15, "the Media row to go")

    # Move -> Copy: only pair.mode, no question.
    click_in_row(app, docs, "Copy")
    wait_msg(s, app, BACK_TO_COPY)
    assert row_of(app, docs)["mode"] == "Copy"

    # Copy -> Move, the question answered "Cancel": nothing is moved. The question is held on
    # screen until it has been photographed.
    answers.hold()
    click_in_row(app, docs, "Move")
    s.display.wait_for_window("Move files", timeout=15)
    display_shot(s, "media-move-question.png")
    answers.release(False)
    wait_msg(s, app, FILES_KEPT)
    assert row_of(app, docs)["mode"] == "Move"

    # Back to Copy, then Move answered "Move": the agent is told to go ahead.
    click_in_row(app, docs, "Copy")
    wait_msg(s, app, BACK_TO_COPY)
    answers.add(True)
    click_in_row(app, docs, "Move")
    wait_msg(s, app, "Moved 3 files, freed 2.0 KB")
    assert row_of(app, docs)["mode"] == "Move"
    view_shot(s, app, "media-pairs-moved.png")

    assert pair_requests(s) == [
        {"cmd": "pair.add", "kind": "media", "name": "Media", "root": media},
        {"cmd": "pair.add", "kind": "documents", "name": "Documents", "root": docs,
         "mode": "move"},
        {"cmd": "pair.pause", "pairId": "p1"},
        {"cmd": "pair.resume", "pairId": "p1"},
        {"cmd": "pair.remove", "pairId": "p1"},
        {"cmd": "pair.mode", "pairId": "p2", "mode": "copy"},
        {"cmd": "pair.mode", "pairId": "p2", "mode": "move"},
        {"cmd": "pair.move.preview", "pairId": "p2"},
        {"cmd": "pair.mode", "pairId": "p2", "mode": "copy"},
        {"cmd": "pair.mode", "pairId": "p2", "mode": "move"},
        {"cmd": "pair.move.preview", "pairId": "p2"},
        {"cmd": "pair.move.apply", "pairId": "p2"},
    ], pair_requests(s)
    # Every file is still there: the stand-in only reports what would go to the Recycle Bin.
    assert sorted(os.listdir(docs)) == ["a.txt", "b.txt", "c.txt"]


@scenario
def cancelled_folder_dialogs_send_nothing(s):
    answers = Answers(s)
    app = start(s, {"LINKED": 1}, answers=answers)
    wait_linked(s, app)
    # Each answer is read only when its dialog asks for it, which shows the dialog was opened.
    answers.hold()
    click(app, "#add")
    answers.release(None)
    click(app, "#add-docs")
    answers.hold()
    click(app, "#doc-go")
    answers.release(None)
    s.holds_for(lambda: pair_requests(s) == [] and shown(app, "#doc-add"), 3.0,
                "no pair.add and the Documents panel open")
    click(app, "#doc-cancel")
    s.wait_until(lambda: not shown(app, "#doc-add"), 5, "the Documents panel to close")
    assert pair_requests(s) == []


@scenario(timeout=150)
def killed_agent_is_reported_and_an_action_starts_a_new_one(s):
    media = folder(s, "Camera")
    answers = Answers(s)
    answers.add(media)
    app = start(s, {"LINKED": 1}, answers=answers)
    wait_linked(s, app)
    click(app, "#add")
    s.wait_until(lambda: row_of(app, media), 15, "the Media row")
    first = app.wait_for_agent(timeout=20)

    os.kill(first, signal.SIGKILL)
    wait_msg(s, app, STOPPED, timeout=15)
    # The user's next action meets the stopped agent; the shell starts a new one (a poll may get
    # there first: either way the line clears once a poll succeeds).
    click(app, "#sync")
    second = app.wait_for_agent(timeout=20, other_than=[first])
    assert second != first
    wait_msg(s, app, "", timeout=15)
    s.wait_for_request("sync", where=lambda r: r.get("manual") is True)
    # The new agent serves the same account: the folder is still listed.
    assert row_of(app, media)["name"] == "Media"
    wait_linked(s, app)


@scenario(timeout=150)
def markup_in_folder_names_and_error_texts_is_shown_as_text(s):
    answers = Answers(s)
    # A real folder whose path ends in "<b>x</b>" ("<b>x<" holding "b>").
    marked = folder(s, "<b>x<", "b>")
    assert marked.endswith("<b>x</b>")
    missing = os.path.join(s.tmp, "<img src=x onerror=alert(1)>")
    app = start(s, {"LINKED": 1}, answers=answers)
    wait_linked(s, app)

    cases = [
        # (folder answered, where the text shows, expected text)
        (marked, "row", marked),
        (missing, "#msg", "The folder does not exist: " + missing),
    ]
    for path, where, expected in cases:
        answers.add(path)
        click(app, "#add")
        if where == "row":
            s.wait_until(lambda: row_of(app, path), 15, "the row of the marked folder")
        else:
            wait_msg(s, app, expected)
    assert row_of(app, marked)["root"] == marked
    # Nothing was parsed: no element came from the texts.
    assert app.js("return document.querySelectorAll('#pairs b, #msg *, #media img').length") == 0
    view_shot(s, app, "media-markup.png")


def scheme_case(scheme, env):
    def run(s):
        answers = Answers(s)
        media = folder(s, "Pictures")
        docs = folder(s, "Papers", files=[("a.txt", 10)])
        app = start(s, {"LINKED": 1}, answers=answers, env=env)
        wait_linked(s, app)
        assert app.js("return matchMedia('(prefers-color-scheme: dark)').matches") == \
            (scheme == "dark")
        answers.add(media, docs)
        click(app, "#add")
        s.wait_until(lambda: row_of(app, media), 15, "the Media row")
        click(app, "#add-docs")
        click(app, "#doc-mode input[value=move]")
        click(app, "#doc-go")
        s.wait_until(lambda: row_of(app, docs), 15, "the Documents row")
        s.wait_until(lambda: app.text("#wn-setting-label"), 15, "the what's-new setting")
        shot = view_shot(s, app, f"media-linked-{scheme}.png")
        # The page's own background follows the scheme: read a pixel below the content.
        pixel = subprocess.run(["convert", shot, "-format", "%[fx:int(255*mean)]",
                                "-crop", "1x1+5+600", "info:"],
                               capture_output=True, text=True, timeout=20, check=True).stdout
        level = int(pixel.strip())
        assert (level < 80) if scheme == "dark" else (level > 200), (scheme, level)
    run.__name__ = f"linked_media_screen_in_the_{scheme}_scheme"
    return scenario(run)


# The engine follows GTK's dark variant for the page's prefers-color-scheme.
for _scheme, _env in (("light", {"GTK_THEME": "Adwaita"}), ("dark", {"GTK_THEME": "Adwaita:dark"})):
    scheme_case(_scheme, _env)

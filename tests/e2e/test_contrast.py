"""Every text of every screen readable in the light and the dark scheme: the real page's computed
colours, measured against the WCAG AA minimum in each state a user meets (the link flow, the
gallery's error line, the what's-new card, the storage banner, the Media screen with an error
under the open version history, a chat thread with a photo, marks and an open reaction picker,
a thread with a file of the user's own, the gallery and its viewer, and Sign off). A picture of
each state is kept."""
import json
import os

from quorvan_e2e import scenario
from quorvan_e2e.contrast import assert_readable
from quorvan_e2e.pictures import view_shot

PAGE_FEATURES = ("automation", "page", "page-bridge", "agent-supervision")
SCHEMES = (("light", {"GTK_THEME": "Adwaita"}), ("dark", {"GTK_THEME": "Adwaita:dark"}))
# Play marks and durations stand on the thumbnails themselves, outlined for any picture.
OVER_PICTURES = (".gal-cell",)


def start(s, scheme, env, sim, answers=None):
    s.require(*PAGE_FEATURES)
    extra = dict(env)
    if answers is not None:
        extra["QUORVAN_DIALOG_ANSWERS"] = answers
    app = s.start_app(webdriver=True, sim=sim, env=extra)
    s.wait_until(lambda: app.js("return document.readyState") == "complete", 20, "the page")
    assert app.js("return matchMedia('(prefers-color-scheme: dark)').matches") == (scheme == "dark")
    return app


def shown(app, selector):
    return app.js("const e = document.querySelector(arguments[0]);"
                  "return !!e && e.getClientRects().length > 0;", selector)


def wait_shown(s, app, selector, timeout=20):
    s.wait_until(lambda: shown(app, selector), timeout, selector)


def tab(app, code):
    app.js("document.querySelector('#tabs button[data-tab=' + arguments[0] + ']').click()", code)


def in_view(app, selector):
    """Whether the element's box lies wholly inside the window's visible area."""
    return app.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                  "return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight;", selector)


def unlinked_case(scheme, env):
    def run(s):
        app = start(s, scheme, env, {"LINKED": 0, "SCAN_MS": 500})
        wait_shown(s, app, "#unlinked")
        assert_readable(app, "the link panel")
        app.js("document.getElementById('link').click()")
        wait_shown(s, app, "#confirm")
        assert_readable(app, "the number check")
        view_shot(s, app, f"contrast-{scheme}-link.png")

        # The gallery of a computer that is not linked shows the agent's refusal in its line.
        tab(app, "gallery")
        s.wait_until(lambda: shown(app, "#gal-err") and app.text("#gal-err-text"), 20,
                     "the gallery's error line")
        assert_readable(app, "the gallery's error line")
        view_shot(s, app, f"contrast-{scheme}-gallery-error.png")

        tab(app, "chats")
        wait_shown(s, app, "#chat-off")
        assert_readable(app, "the Chats link-again panel")
        tab(app, "emails")
        assert_readable(app, "the EMails screen")
    run.__name__ = f"the_unlinked_screens_read_in_the_{scheme}_scheme"
    return scenario(timeout=120)(run)


def linked_case(scheme, env):
    def run(s):
        # A folder deep enough for its path to wrap, and one that is gone (an error to show).
        deep = os.path.join(s.tmp, "Family_Pictures", "Holidays_and_trips", "2026_Summer_at_the_sea",
                            "Camera_uploads_from_every_phone")
        os.makedirs(deep)
        missing = os.path.join(s.tmp, "gone")
        answers = os.path.join(s.tmp, "dialog-answers.txt")
        with open(answers, "w") as f:
            f.write(json.dumps(deep) + "\n" + json.dumps(missing) + "\n")
        app = start(s, scheme, env, {"LINKED": 1, "STORAGE": "over", "WHATSNEW": "new"},
                    answers=answers)

        wait_shown(s, app, "#whatsnew")
        s.wait_until(lambda: app.js("return document.querySelectorAll('#wn-list li').length") > 0,
                     20, "the release notes")
        assert_readable(app, "the what's-new card", within="#whatsnew .wn-card")
        view_shot(s, app, f"contrast-{scheme}-whatsnew.png")
        app.js("document.getElementById('wn-go').click()")

        # The banner over the pool, the pair of the deep folder, the history open, and an error.
        s.wait_until(lambda: shown(app, "#storage-banner") and app.text("#wn-setting-label"), 20,
                     "the banner and the linked screen")
        app.js("document.getElementById('add').click()")
        s.wait_until(lambda: app.js("return document.querySelectorAll('#pairs > li').length") == 1,
                     15, "the folder's row")
        app.js("document.getElementById('vh').open = true")
        s.wait_until(lambda: app.js("return document.querySelectorAll('#vh-list h3').length") > 0,
                     15, "the version history")
        app.js("scrollTo(0, 0); document.getElementById('add').click()")
        s.wait_until(lambda: app.text("#msg").startswith("The folder does not exist"), 15,
                     "the error in the status line")
        # Written below the history, the text was brought into view.
        s.wait_until(lambda: in_view(app, "#msg"), 5, "the status line in view")
        assert_readable(app, "the Media screen under the storage banner")
        view_shot(s, app, f"contrast-{scheme}-media.png")

        # In a window 640 px wide the deep folder's path wraps between words and folders: every
        # line but the last ends in a separator or a blank, never inside a name.
        width = app.js("return innerWidth")
        size = app.web.get_window_size()
        app.web.set_window_size(640, size["height"])
        s.wait_until(lambda: app.js("return innerWidth") < width, 10, "the narrower window")
        app.js("document.querySelector('#pairs .root').scrollIntoView({block: 'center'})")
        ends = app.js("""
            const range = document.createRange();
            const ends = [];
            let before = null;
            for (const node of document.querySelector('#pairs .root').childNodes) {
              if (node.nodeType !== Node.TEXT_NODE) continue;
              for (let i = 0; i < node.data.length; i++) {
                range.setStart(node, i);
                range.setEnd(node, i + 1);
                const top = Math.round(range.getBoundingClientRect().top);
                if (before && top > before.top) ends.push(before.ch);
                before = {top, ch: node.data[i]};
              }
            }
            return ends;""")
        assert ends and all(c in "/\\ " for c in ends), ends
        view_shot(s, app, f"contrast-{scheme}-media-640.png")
        app.web.set_window_size(size["width"], size["height"])

        # A thread with a photo, a sent message's marks and an open picker.
        app.js("scrollTo(0, 0)")
        tab(app, "chats")
        s.wait_until(lambda: app.js("return document.querySelectorAll('#convs > li').length") > 0,
                     20, "the conversations")
        app.js("for (const li of document.querySelectorAll('#convs > li'))"
               "  if (li.querySelector('.conv-title').textContent.startsWith('Family')) li.click();")
        s.wait_until(lambda: app.js("return document.querySelectorAll('#msgs .attach-open').length")
                     > 0, 20, "the thread")
        app.js("for (const b of document.querySelectorAll('#msgs .attach-open'))"
               "  if (b.textContent === 'Show photo') b.click();")
        s.wait_until(lambda: app.js("const i = document.querySelector('#msgs img.chat-photo');"
                                    "return !!i && i.complete && i.naturalWidth > 0;"), 15,
                     "the photo")
        app.js("document.querySelector('#msgs img.chat-photo').scrollIntoView({block: 'center'})")
        assert_readable(app, "the chat thread with a photo")
        view_shot(s, app, f"contrast-{scheme}-chat-photo.png")
        app.js("const d = document.getElementById('draft'); d.value = 'On my way';"
               "document.getElementById('composer').requestSubmit();")
        s.wait_until(lambda: app.js("return !!document.querySelector('#msgs .tick.read')"), 20,
                     "the read mark")
        app.js("document.querySelector('#msgs .pick').click()")
        wait_shown(s, app, "#msgs .picker")
        assert_readable(app, "the chat thread with marks and a picker")
        app.js("document.querySelector('#msgs .picker').scrollIntoView({block: 'center'})")
        view_shot(s, app, f"contrast-{scheme}-chat.png")

        # Radu's thread holds a file of the user's own: its note stands on the accent fill.
        app.js("for (const li of document.querySelectorAll('#convs > li'))"
               "  if (li.querySelector('.conv-title').textContent.startsWith('Radu')) li.click();")
        s.wait_until(lambda: app.js("return document.querySelectorAll('#msgs .mine .bubble .quiet')"
                                    ".length") > 0, 20, "the own file's bubble")
        app.js("document.querySelector('#msgs .mine .bubble .quiet')"
               ".scrollIntoView({block: 'center'})")
        assert_readable(app, "the chat thread with an own file")
        view_shot(s, app, f"contrast-{scheme}-chat-own-file.png")

        tab(app, "gallery")
        s.wait_until(lambda: app.js("return document.querySelectorAll('.gal-cell').length") > 0,
                     30, "the gallery's pictures")
        assert_readable(app, "the gallery", skip=OVER_PICTURES)
        view_shot(s, app, f"contrast-{scheme}-gallery.png")
        app.js("document.querySelector('.gal-cell').click()")
        wait_shown(s, app, "#viewer")
        s.wait_until(lambda: app.text("#v-title"), 15, "the viewer's title")
        assert_readable(app, "the viewer", within="#viewer")
        app.js("document.getElementById('v-close').click()")

        # Sign off: the link panel stands without the old account's banner.
        tab(app, "media")
        app.js("document.getElementById('signoff').click()")
        wait_shown(s, app, "#unlinked")
        assert not shown(app, "#storage-banner")
        view_shot(s, app, f"contrast-{scheme}-signed-off.png")
    run.__name__ = f"the_linked_screens_read_in_the_{scheme}_scheme"
    return scenario(timeout=180)(run)


for _scheme, _env in SCHEMES:
    unlinked_case(_scheme, _env)
    linked_case(_scheme, _env)

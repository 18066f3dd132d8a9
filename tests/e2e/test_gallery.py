"""The Gallery screen and its viewer driven as a user drives them: months with thumbnails, a photo
opened from the loopback file origin with its progress bars, a step to a video that plays, and a
save into a folder chosen in the (answered) folder dialog. The real program with the stand-in
agent, linked."""
import json
import os

from quorvan_e2e import scenario
from quorvan_e2e.pictures import view_shot

PAGE_FEATURES = ("automation", "page", "page-bridge", "agent-supervision")


def shown(app, selector):
    return app.js("const e = document.querySelector(arguments[0]);"
                  "return !!e && e.getClientRects().length > 0;", selector)


def start(s, sim, answers_path=None, env=None):
    s.require(*PAGE_FEATURES)
    extra = dict(env or {})
    if answers_path:
        extra["QUORVAN_DIALOG_ANSWERS"] = answers_path
    return s.start_app(webdriver=True, sim=dict({"LINKED": 1}, **sim), env=extra)


def open_gallery(s, app):
    app.js("document.querySelector('#tabs button[data-tab=\"gallery\"]').click()")
    s.wait_until(lambda: shown(app, "#gal-on"), 20, "the gallery grid")


def loaded_thumbs(app):
    """Cells whose thumbnail image has been decoded."""
    return app.js("return Array.from(document.querySelectorAll('#gal-months .gal-cell img'))"
                  ".filter((i) => i.complete && i.naturalWidth > 0).length")


def stage_media(app):
    """What the viewer's stage shows: the media element's tag, address and state."""
    return app.js("""
        const m = document.querySelector('#stage > img:not(.v-backdrop), #stage > video');
        if (!m) return null;
        return {tag: m.tagName, src: m.currentSrc || m.src, complete: !!m.complete,
                width: m.naturalWidth || m.videoWidth || 0,
                playing: m.tagName === 'VIDEO' && !m.paused && m.currentTime > 0};""")


def pick_photo_before_video(app):
    """The grid position (over the three newest months) of a photo with its original in the
    cloud that is followed by a video, asked of the agent the way the page asks it."""
    items = app.web.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const ask = (cmd, args) => window.__QUORVAN__.core.invoke('agent_request', {cmd, args});
        ask('gallery.months', {}).then((r) => Promise.all(r.months.slice(0, 3).map((m) =>
          ask('gallery.items', {year: m.year, month: m.month, limit: 2000}))))
        .then((replies) => done([].concat(...replies.map((r) => r.items))), (e) => done(String(e)));""")
    assert isinstance(items, list), items
    for i in range(len(items) - 1):
        a, b = items[i], items[i + 1]
        if a.get("kind") != "video" and a.get("hasOriginal") and b.get("kind") == "video" \
                and b.get("hasOriginal"):
            return i, a, b
    raise AssertionError("the stand-in library has no photo followed by a video")


@scenario(timeout=90)
def gallery_shows_months_with_thumbnails(s):
    app = start(s, {})
    open_gallery(s, app)
    sections = app.js("""
        return Array.from(document.querySelectorAll('#gal-months > section')).map((sec) =>
          Array.from(sec.querySelector('header').children).map((c) => c.textContent));""")
    assert len(sections) >= 3, sections
    assert sections[0] == ["November 2026", "9"], sections
    s.wait_until(lambda: loaded_thumbs(app) >= 6, 20, "thumbnails decoded in the grid")
    # The owner bar: everyone and the three family members; the newest year is open.
    labels = app.js("return Array.from(document.querySelectorAll('#gal-sources button'))"
                    ".map((b) => b.textContent)")
    assert labels == ["Everyone", "Me", "Radu", "Ioana"], labels
    years = app.js("return Array.from(document.querySelectorAll('#gal-years button'))"
                   ".map((b) => b.className + ':' + b.children[0].textContent)")
    assert years[:2] == ["gal-year:2026", "gal-month:November"], years
    # Cells are squares laid out side by side, at least three a row.
    boxes = app.js("return Array.from(document.querySelectorAll('#gal-months .gal-cell'))"
                   ".slice(0, 3).map((c) => { const r = c.getBoundingClientRect();"
                   " return [Math.round(r.top), Math.round(r.width), Math.round(r.height)]; })")
    assert len({b[0] for b in boxes}) == 1 and all(b[1] == b[2] and b[1] >= 40 for b in boxes), boxes
    view_shot(s, app, "gallery-grid.png")

    # A filter by one owner asks for that owner's months only.
    app.js("Array.from(document.querySelectorAll('#gal-sources button'))"
           ".find((b) => b.textContent === 'Radu').click()")
    s.wait_for_request("gallery.months", where=lambda r: r.get("owners") == ["radu"])
    s.wait_until(lambda: app.js("return document.querySelector('#gal-sources .seg.on')"
                                ".textContent") == "Radu", 10, "Radu's button marked on")
    assert s.requests_with("gallery.refresh"), "the first opening starts an indexing pass"


@scenario(timeout=150)
def viewer_opens_a_photo_steps_to_a_video_and_saves(s):
    answers = os.path.join(s.tmp, "dialog-answers.txt")
    saved_dir = os.path.join(s.tmp, "Saved")
    os.makedirs(saved_dir)
    with open(answers, "w") as f:
        f.write(json.dumps(saved_dir) + "\n")
    # Slow progress steps, so that the bars can be seen and photographed.
    app = start(s, {"PROGRESS_MS": 500}, answers)
    open_gallery(s, app)
    index, photo, video = pick_photo_before_video(app)
    s.wait_until(lambda: app.js("return document.querySelectorAll('#gal-months .gal-cell')"
                                ".length") > index + 1, 20, "the newest months' cells")
    app.js("document.querySelectorAll('#gal-months .gal-cell')[arguments[0]].click()", index)
    s.wait_until(lambda: shown(app, "#viewer"), 10, "the viewer")

    # While the original downloads: the thumbnail, a spinner, and the two bars.
    s.wait_until(lambda: "Overall" in (app.text("#v-bars") or "")
                 and "Downloading: " in (app.text("#v-bars") or ""), 10, "the progress bars")
    assert shown(app, "#stage .spinner")
    view_shot(s, app, "gallery-viewer-loading.png")
    s.wait_for_request("gallery.open", where=lambda r: r.get("fileId") == photo["fileId"])
    opened = [r for r in s.requests_with("gallery.open") if r.get("fileId") == photo["fileId"]]
    assert str(opened[0].get("ticket", "")).startswith("open-"), opened

    # The original comes from the loopback file origin and is decoded.
    s.wait_until(lambda: (stage_media(app) or {}).get("width", 0) > 0, 30, "the photo's original")
    media = stage_media(app)
    assert media["tag"] == "IMG" and media["src"].startswith("http://127.0.0.1:"), media
    assert not shown(app, "#v-bars")
    view_shot(s, app, "gallery-viewer-photo.png")

    # Step to the video: it loads only now (a neighbouring video is never fetched ahead) and plays.
    assert not [r for r in s.requests_with("gallery.open") if r.get("fileId") == video["fileId"]]
    app.js("document.getElementById('v-next').click()")
    s.wait_for_request("gallery.open", where=lambda r: r.get("fileId") == video["fileId"])
    s.wait_until(lambda: (stage_media(app) or {}).get("playing"), 40, "the video to play")
    media = stage_media(app)
    assert media["tag"] == "VIDEO" and media["src"].startswith("http://127.0.0.1:"), media
    view_shot(s, app, "gallery-viewer-video.png")

    # Save to…: the folder from the dialog, the bars while saving, then the file's name.
    app.js("window.__playing = document.querySelector('#stage > video')")
    app.js("document.getElementById('v-save').click()")
    s.wait_until(lambda: (app.text("#v-bars") or "").startswith("Saving"), 10, "the save's bars")
    view_shot(s, app, "gallery-viewer-saving.png")
    s.wait_until(lambda: (app.text("#v-saved") or "").startswith("Saved: "), 30, "the save line")
    request = s.requests_with("gallery.save")[-1]
    assert request["dir"] == saved_dir and request["fileId"] == video["fileId"], request
    assert str(request["ticket"]).startswith("save-"), request
    name = app.text("#v-saved")[len("Saved: "):]
    assert os.path.isfile(os.path.join(saved_dir, name)), (name, os.listdir(saved_dir))
    # The save's progress never put a new video in place of the one that plays.
    assert app.js("return document.querySelector('#stage > video') === window.__playing")

    # Escape closes the viewer.
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.common.action_chains import ActionChains
    ActionChains(app.web).send_keys(Keys.ESCAPE).perform()
    s.wait_until(lambda: not shown(app, "#viewer"), 10, "the viewer to close")
    assert shown(app, "#gal-on")


# The progress panel's colours follow the system's scheme: (background, fill, track, border).
BAR_COLOURS = {
    "light": ("rgb(247, 246, 242)", "rgb(31, 122, 98)", "rgb(211, 209, 202)", "rgb(92, 102, 112)"),
    "dark": ("rgb(18, 20, 22)", "rgb(127, 216, 184)", "rgb(62, 69, 76)", "rgb(167, 176, 184)"),
}


def scheme_case(scheme, env):
    def run(s):
        app = start(s, {"PROGRESS_MS": 1500}, env=env)
        assert app.js("return matchMedia('(prefers-color-scheme: dark)').matches") == \
            (scheme == "dark")
        open_gallery(s, app)
        s.wait_until(lambda: loaded_thumbs(app) >= 6, 20, "thumbnails decoded in the grid")
        view_shot(s, app, f"gallery-grid-{scheme}.png")
        app.js("document.querySelector('#gal-months .gal-cell').click()")
        s.wait_until(lambda: shown(app, "#v-bars .bar-fill"), 10, "the progress bars")
        colours = app.js("""
            const style = (sel) => getComputedStyle(document.querySelector(sel));
            return [style('#v-bars').backgroundColor, style('#v-bars .bar-fill').backgroundColor,
                    style('#v-bars .bar').backgroundColor, style('#v-bars .bar').borderTopColor];""")
        assert tuple(colours) == BAR_COLOURS[scheme], colours
        view_shot(s, app, f"gallery-viewer-{scheme}.png")
    run.__name__ = f"gallery_and_progress_bars_in_the_{scheme}_scheme"
    return scenario(run)


# The engine follows GTK's dark variant for the page's prefers-color-scheme.
for _scheme, _env in (("light", {"GTK_THEME": "Adwaita"}), ("dark", {"GTK_THEME": "Adwaita:dark"})):
    scheme_case(_scheme, _env)


@scenario(timeout=150)
def a_library_of_50000_keeps_the_page_small_deep_down(s):
    """Deep in a family's whole library the page holds the cells near view, not every month seen
    on the way; a month above 2,000 items shows its first 2,000 cells' height under its count."""
    app = start(s, {"GALLERY_ITEMS": 50000})
    open_gallery(s, app)
    s.wait_until(lambda: loaded_thumbs(app) >= 6, 30, "thumbnails decoded in the grid")
    sections = app.js("return document.querySelectorAll('#gal-months > section').length")
    assert sections >= 150, sections
    # Jump down through the whole grid, a screen at a time in twenty places, letting each place
    # load its month and cells.
    for step in range(1, 21):
        app.js("const a = document.getElementById('gal-scroll');"
               "a.scrollTop = (a.scrollHeight - a.clientHeight) * arguments[0] / 20;", step)
        s.wait_until(lambda: app.js("return document.querySelectorAll('#gal-months .gal-cell').length") > 0,
                     20, f"cells at place {step}")
    counts = app.js("return [document.getElementsByTagName('*').length,"
                    " document.querySelectorAll('#gal-months .gal-cell').length,"
                    " document.querySelectorAll('#gal-months .gal-cell img').length]")
    assert counts[1] < 1000 and counts[2] < 1000 and counts[0] < 5000, counts
    # The largest month: its header counts every item; its body is as high as 2,000 cells.
    big = app.js("""
        const secs = Array.from(document.querySelectorAll('#gal-months > section'));
        const s = secs.reduce((a, b) => Number(b.querySelector('.gal-mc').textContent) >
                                         Number(a.querySelector('.gal-mc').textContent) ? b : a);
        const area = document.getElementById('gal-scroll');
        area.scrollTop = s.offsetTop + 300;
        return Number(s.querySelector('.gal-mc').textContent);""")
    assert big > 2000, big
    largest_body = ("const s = Array.from(document.querySelectorAll('#gal-months > section')).find("
                    "(x) => Number(x.querySelector('.gal-mc').textContent) === arguments[0]);"
                    "const body = s.querySelector('.gal-body');")
    s.wait_until(lambda: app.js(largest_body + "return Array.from(body.querySelectorAll('.gal-cell img'))"
                                ".filter((i) => i.complete && i.naturalWidth > 0).length", big) >= 6,
                 30, "thumbnails in the largest month")
    height, columns = app.js("""
        const secs = Array.from(document.querySelectorAll('#gal-months > section'));
        const s = secs.find((x) => Number(x.querySelector('.gal-mc').textContent) === arguments[0]);
        const body = s.querySelector('.gal-body');
        return [body.getBoundingClientRect().height,
                body.style.gridTemplateColumns.match(/repeat\\((\\d+)/)[1]];""", big)
    side = app.js("return document.querySelector('#gal-months .gal-cell').getBoundingClientRect().width")
    rows = -(-2000 // int(columns))
    assert abs(height - (rows * (side + 2) - 2 + 14)) < 2, (height, rows, side)
    view_shot(s, app, "gallery-deep-50000.png")


def settled_scroll(s, app, what, quiet=1.5, timeout=40):
    """Waits until the grid's scroll position has stood still for `quiet` seconds."""
    import time
    last = {"top": None, "since": time.monotonic()}

    def still():
        top = app.js("return document.getElementById('gal-scroll').scrollTop")
        now = time.monotonic()
        if top != last["top"]:
            last.update(top=top, since=now)
        return now - last["since"] >= quiet

    s.wait_until(still, timeout, what)


@scenario(timeout=150)
def a_month_click_lands_on_that_month_in_a_library_of_50000(s):
    """Months of more than 2,000 items wait with the height of the 2,000 cells they show, so the
    grid does not shrink under a smooth scroll: a click on June 2024 in the year list ends with
    June 2024's top at the top of the grid."""
    app = start(s, {"GALLERY_ITEMS": 50000})
    open_gallery(s, app)
    s.wait_until(lambda: loaded_thumbs(app) >= 6, 30, "thumbnails decoded in the grid")
    # The year's button, or the button of a month listed under it (the newest year is open too).
    click = """
        const rows = Array.from(document.querySelectorAll('#gal-years button'));
        const label = (r) => r.children[0].textContent;
        let at = rows.findIndex((r) => r.className === 'gal-year' && label(r) === arguments[0]);
        if (at >= 0 && arguments[1]) {
          const next = rows.findIndex((r, i) => i > at && r.className === 'gal-year');
          at = rows.findIndex((r, i) => i > at && (next < 0 || i < next) && label(r) === arguments[1]);
        }
        if (at >= 0) rows[at].click();
        return at >= 0;"""
    assert app.js(click, "2024", None)
    settled_scroll(s, app, "the scroll to 2024")
    assert app.js(click, "2024", "June")
    settled_scroll(s, app, "the scroll to June 2024")
    landed = app.js("""
        const area = document.getElementById('gal-scroll').getBoundingClientRect();
        const secs = Array.from(document.querySelectorAll('#gal-months > section'));
        const top = secs.find((x) => x.getBoundingClientRect().bottom > area.top + 1);
        const june = secs.find((x) => x.querySelector('.gal-mt').textContent === 'June 2024');
        return {top: top.querySelector('.gal-mt').textContent,
                offset: Math.round(june.getBoundingClientRect().top - area.top),
                counts: secs.slice(0, secs.indexOf(june) + 1)
                            .map((x) => Number(x.querySelector('.gal-mc').textContent))};""")
    print("June 2024 click:", {k: landed[k] for k in ("top", "offset")},
          "months above 2,000 on the way:", sum(1 for c in landed["counts"] if c > 2000))
    view_shot(s, app, "gallery-june-2024.png")
    assert landed["top"] == "June 2024" and abs(landed["offset"]) <= 4, landed


@scenario(timeout=120)
def a_resize_on_another_tab_is_laid_out_before_the_gallery_shows_again(s):
    app = start(s, {})
    app.web.set_window_size(1100, 800)
    s.wait_until(lambda: 1060 < app.js("return innerWidth") <= 1100, 10, "a window 1,100 wide")
    open_gallery(s, app)
    s.wait_until(lambda: loaded_thumbs(app) >= 6, 20, "thumbnails decoded in the grid")
    app.js("document.querySelector('#tabs button[data-tab=\"media\"]').click()")
    app.web.set_window_size(640, 800)
    s.wait_until(lambda: app.js("return innerWidth") <= 640, 10, "a window 640 wide")
    # The tab's click and the measure in one go: what the first frame after it would show.
    at = app.js("""
        document.querySelector('#tabs button[data-tab="gallery"]').click();
        const area = document.getElementById('gal-scroll');
        const body = document.querySelector('#gal-months .gal-body');
        return {area: area.clientWidth, wide: area.scrollWidth,
                grid: Math.round(body.getBoundingClientRect().width),
                columns: body.style.gridTemplateColumns};""")
    assert at["wide"] <= at["area"] and at["grid"] <= at["area"], at
    # The cells that the new grid makes stand inside the area too.
    rights = ("return Array.from(document.querySelectorAll('#gal-months .gal-cell'))"
              ".slice(0, 12).map((c) => Math.round(c.getBoundingClientRect().right))")
    s.wait_until(lambda: app.js(rights), 20, "the new grid's cells")
    edge = app.js("return document.getElementById('gal-scroll').getBoundingClientRect().right")
    assert max(app.js(rights)) <= edge, (app.js(rights), edge, at)
    view_shot(s, app, "gallery-back-at-640.png")

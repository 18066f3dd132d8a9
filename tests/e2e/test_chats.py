"""The Chats screen driven as a user drives it: the list and a thread, a message sent with Enter,
a reaction, a search and its hit, the notification boxes kept in chat-notify.json across starts,
and a message from the family updating the list. The real program with the stand-in agent."""
import json
import os
import signal

from quorvan_e2e import scenario
from quorvan_e2e.pictures import view_shot

PAGE_FEATURES = ("automation", "page", "page-bridge", "agent-supervision")


def start(s, sim=None):
    s.require(*PAGE_FEATURES)
    return s.start_app(webdriver=True, sim=dict({"LINKED": 1}, **(sim or {})))


def stop(s, app, timeout=15):
    """Ends the program (its session closed, else a termination request) and waits for it and
    its agent, so the next start is a new first instance."""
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


def args_of(request):
    """A recorded request's arguments (the stand-in records them beside cmd and id)."""
    return {k: v for k, v in request.items() if k not in ("cmd", "id")}


def find(app, selector):
    from selenium.webdriver.common.by import By
    return app.web.find_element(By.CSS_SELECTOR, selector)


def shown(app, selector):
    return app.js("const e = document.querySelector(arguments[0]);"
                  "return !!e && e.getClientRects().length > 0;", selector)


def open_chats(s, app):
    find(app, '#tabs button[data-tab="chats"]').click()
    s.wait_until(lambda: shown(app, "#chat-on") and conv_titles(app), 20, "the conversation list")


def conv_titles(app):
    return app.js("return Array.from(document.querySelectorAll('#convs > li .conv-title'))"
                  ".map((e) => e.firstChild.textContent);")


def unread_badges(app):
    return app.js("return Array.from(document.querySelectorAll('#convs > li .badge'))"
                  ".reduce((n, e) => n + Number(e.textContent), 0);")


def click_row(app, list_id, title):
    done = app.js("""
        for (const li of document.querySelectorAll('#' + arguments[0] + ' > li')) {
          const t = li.querySelector('.conv-title');
          if (t && t.textContent.startsWith(arguments[1])) { li.click(); return true; }
        }
        return false;""", list_id, title)
    assert done, f"no row {title!r} in #{list_id}"


def bubbles(app):
    return app.js("return Array.from(document.querySelectorAll('#msgs > li')).map((li) => ({"
                  "  text: li.querySelector('.bubble').firstChild ?"
                  "        li.querySelector('.bubble').firstChild.textContent : '',"
                  "  mine: li.classList.contains('mine'),"
                  "  reacts: Array.from(li.querySelectorAll('.react')).map((r) => r.textContent),"
                  "  tick: li.querySelector('.tick') ? li.querySelector('.tick').textContent : null,"
                  "}));")


def settings_file(s):
    return os.path.join(s.env["XDG_DATA_HOME"], "app.quorvan.desktop", "chat-notify.json")


def read_settings(s):
    try:
        with open(settings_file(s)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def boxes(app):
    return app.js("return ['toast-on', 'toast-private', 'toast-observed']"
                  ".map((id) => document.getElementById(id).checked);")


@scenario(timeout=90)
def open_a_chat_send_react_and_search(s):
    from selenium.webdriver.common.keys import Keys
    app = start(s)
    open_chats(s, app)
    assert "Radu" in conv_titles(app)
    # The unread count reaches the window's title.
    unread = unread_badges(app)
    expected = f"({unread}) Quorvan Desktop" if unread else "Quorvan Desktop"
    s.wait_until(lambda: app.web.title == expected, 10, f"the title {expected!r}")

    click_row(app, "convs", "Radu")
    s.wait_until(lambda: bubbles(app), 20, "the thread")
    assert app.text("#thread-title") == "Radu"
    assert shown(app, "#composer")
    s.wait_for_request("chat.messages", where=lambda r: args_of(r) == {
        "conversationId": "c-radu", "limit": 100})

    # A message typed and sent with Enter, the draft emptied at once, its bubble at the bottom.
    draft = find(app, "#draft")
    draft.send_keys("On my way <b>home</b>")
    draft.send_keys(Keys.ENTER)
    s.wait_for_request("chat.send", where=lambda r: args_of(r) == {
        "conversationId": "c-radu", "text": "On my way <b>home</b>"})
    assert draft.get_attribute("value") == ""
    s.wait_until(lambda: bubbles(app)[-1]["text"] == "On my way <b>home</b>", 10,
                 "the sent message at the bottom")
    assert bubbles(app)[-1]["mine"]

    # A reaction to the first message, through the opener and its picker.
    first = app.js("return document.querySelector('#msgs > li .pick') !== null")
    assert first
    app.js("document.querySelector('#msgs > li .pick').click()")
    app.js("document.querySelector('#msgs > li .picker button').click()")
    s.wait_for_request("chat.react", where=lambda r: r.get("emoji") == "\U0001F44D")
    s.wait_until(lambda: bubbles(app)[0]["reacts"] == ["\U0001F44D"], 10, "the reaction drawn")
    # Within seconds the stand-in delivers and reads the message: the mark follows.
    s.wait_until(lambda: bubbles(app)[-1]["tick"] == "\u2713\u2713", 15, "the delivery mark")
    path = view_shot(s, app, "chats-thread.png")
    assert os.path.getsize(path) > 0

    # Search: the hit of another conversation opens it.
    find(app, "#chat-q").send_keys("charger")
    s.wait_for_request("chat.search", where=lambda r: args_of(r) == {"query": "charger"})
    s.wait_until(lambda: shown(app, "#hits") and not shown(app, "#convs") and
                 app.js("return document.querySelectorAll('#hits > li').length") > 0, 10,
                 "the search hits")
    assert app.text("#hits > li .conv-last") == "Ioana: Give me back my charger"
    view_shot(s, app, "chats-search.png")
    click_row(app, "hits", "Ioana & Matei")
    s.wait_until(lambda: app.text("#thread-title") == "Ioana & Matei", 10, "the hit's conversation")
    assert shown(app, "#convs") and not shown(app, "#hits")
    assert find(app, "#chat-q").get_attribute("value") == ""
    # A group: sender names above the others' messages; the undecryptable one has no opener.
    s.wait_until(lambda: app.js("return document.querySelectorAll('#msgs .who').length") == 3, 10,
                 "the sender names")
    assert app.js("return document.querySelector('#msgs .undec').parentNode"
                  ".querySelector('.pick')") is None
    assert app.text("#chat-msg") == ""


@scenario(timeout=90)
def notification_boxes_are_kept_across_starts(s):
    app = start(s)
    open_chats(s, app)
    s.wait_until(lambda: boxes(app) == [True, False, False], 10, "the stored defaults")
    find(app, "#toast-private").click()
    s.wait_until(lambda: read_settings(s) == {"enabled": True, "keepPrivate": True,
                                              "observed": False}, 10, "chat-notify.json written")
    find(app, "#toast-on").click()
    s.wait_until(lambda: read_settings(s) == {"enabled": False, "keepPrivate": True,
                                              "observed": False}, 10, "chat-notify.json again")
    stop(s, app)

    app = start(s)
    open_chats(s, app)
    s.wait_until(lambda: boxes(app) == [False, True, False], 10, "the boxes as they were left")


@scenario(timeout=90)
def a_new_message_from_the_family_updates_the_list(s):
    app = start(s, {"CHAT_MS": 1500})
    open_chats(s, app)
    before = unread_badges(app)
    # On another screen the 10 s check loads nothing: only the "chat.new" events bring the
    # family's messages into the list and the title.
    find(app, '#tabs button[data-tab="media"]').click()
    s.wait_until(lambda: unread_badges(app) > before, 10, "more unread messages in the list")
    s.wait_until(lambda: app.web.title == f"({unread_badges(app)}) Quorvan Desktop", 10,
                 "the unread count in the title")
    assert not shown(app, "#chats")


@scenario(timeout=60)
def without_the_chat_scope_the_link_again_panel_shows(s):
    app = start(s, {"LINKED": 0})
    find(app, '#tabs button[data-tab="chats"]').click()
    s.wait_until(lambda: shown(app, "#chat-off") and not shown(app, "#chat-on"), 20,
                 "the link-again panel")
    find(app, "#chat-relink").click()
    s.wait_until(lambda: shown(app, "#media") and not shown(app, "#chats"), 10, "the Media screen")


@scenario(timeout=60)
def open_chat_from_another_screen_opens_the_conversation(s):
    # The shell's open-chat event (sent when the user comes back through a notification), here
    # raised by the page itself through the same event channel.
    app = start(s)
    find(app, '#tabs button[data-tab="gallery"]').click()
    s.wait_until(lambda: shown(app, "#gallery"), 10, "the Gallery screen")
    app.js("window.__QUORVAN__.event.emit('open-chat', {conversationId: 'c-kids'})")
    s.wait_until(lambda: app.text("#thread-title") == "Ioana & Matei", 10, "the conversation opened")
    assert shown(app, "#chats") and not shown(app, "#gallery")
    assert app.js("return document.querySelector('#tabs button.on').dataset.tab") == "chats"
    s.wait_until(lambda: app.js("return document.querySelector('#convs > li.on .conv-title')"
                                ".firstChild.textContent") == "Ioana & Matei", 10,
                 "its row marked")


@scenario(timeout=90)
def a_photo_opens_in_its_bubble_and_a_file_is_sent(s):
    picked = os.path.join(s.tmp, "report card.txt")
    with open(picked, "w") as f:
        f.write("all A's\n")
    answers = os.path.join(s.tmp, "dialog-answers.txt")
    with open(answers, "w") as f:
        f.write(json.dumps(picked) + "\n")
    s.require(*PAGE_FEATURES)
    app = s.start_app(webdriver=True, sim={"LINKED": 1},
                      env={"QUORVAN_DIALOG_ANSWERS": answers})
    open_chats(s, app)
    click_row(app, "convs", "Family")
    s.wait_until(lambda: app.js("return document.querySelectorAll('#msgs .attach-open').length")
                 == 2, 20, "the photo's and the voice note's buttons")
    # The photo comes from the agent's chat-media folder through the page's local file address.
    app.js("for (const b of document.querySelectorAll('#msgs .attach-open'))"
           "  if (b.textContent === 'Show photo') b.click();")
    s.wait_until(lambda: app.js("const i = document.querySelector('#msgs img.chat-photo');"
                                "return !!i && i.complete && i.naturalWidth > 0;"), 15,
                 "the photo loaded in its bubble")
    assert app.js("return Array.from(document.querySelectorAll('#msgs .attach-open'))"
                  ".filter((b) => b.textContent === 'Show photo')[0].hidden") is True
    # The agent's 1,024-px photo fits its bubble, keeping its shape, and nothing spills out of
    # the thread or makes the page scroll sideways.
    fit = app.js("""
        const img = document.querySelector('#msgs img.chat-photo');
        const bubble = img.closest('.bubble');
        const list = document.getElementById('msgs');
        const style = getComputedStyle(bubble);
        const room = bubble.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        const page = document.scrollingElement;
        return {
          natural: [img.naturalWidth, img.naturalHeight],
          shown: img.getBoundingClientRect().toJSON(),
          room,
          bubbleRight: bubble.getBoundingClientRect().right,
          listRight: list.getBoundingClientRect().right,
          listSideways: list.scrollWidth - list.clientWidth,
          pageSideways: page.scrollWidth - page.clientWidth,
        };""")
    assert fit["natural"] == [1024, 768], fit
    assert 0 < fit["shown"]["width"] <= fit["room"] + 0.5, fit
    assert abs(fit["shown"]["height"] / fit["shown"]["width"] - 768 / 1024) < 0.01, fit
    assert fit["bubbleRight"] <= fit["listRight"] + 0.5, fit
    assert fit["listSideways"] <= 0 and fit["pageSideways"] <= 0, fit
    app.js("document.querySelector('#msgs img.chat-photo').scrollIntoView()")
    view_shot(s, app, "chats-photo.png")

    # A file picked in the dialog goes to the open conversation; the thread shows it.
    find(app, "#attach").click()
    s.wait_for_request("chat.sendFile", where=lambda r: args_of(r) == {
        "conversationId": "c-family", "path": picked})
    s.wait_until(lambda: app.js("const all = document.querySelectorAll('#msgs > li');"
                                "const last = all[all.length - 1];"
                                "return last.querySelector('.small').textContent;")
                 == "report card.txt \u00b7 8 B", 10, "the file's bubble")
    s.wait_until(lambda: app.text("#chat-msg") == "", 10, "the status line emptied")

"""Chat notifications reach the desktop's notification server."""
import json
import os

from quorvan_e2e import scenario

CHAT_EVERY_MS = 1500


def write_settings(s, settings):
    folder = os.path.join(s.env["XDG_DATA_HOME"], "app.quorvan.desktop")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "chat-notify.json"), "w") as f:
        f.write(json.dumps(settings, separators=(",", ":")))


def render_traces(s):
    return [r for r in s.requests_with("trace.mail") if r.get("msg") == "notif.render"]


@scenario
def new_chat_message_raises_a_notification_while_hidden(s):
    s.require("agent-supervision", "chat-notifications")
    write_settings(s, {"enabled": True, "keepPrivate": False, "observed": True})
    notes = s.notifications()
    s.start_app(["--hidden"], sim={"LINKED": 1, "CHAT_MS": CHAT_EVERY_MS})
    got = s.wait_until(notes.received, 20, "a desktop notification")
    first = got[0]
    assert first["app_name"] == "Quorvan Desktop", first
    assert first["summary"] == "Quorvan Chat", first
    assert first["body"] == "New Chat" or " said " in first["body"] or " sent " in first["body"], \
        first
    s.wait_until(lambda: render_traces(s), 15, "the render trace")
    assert render_traces(s)[0]["kv"]["private"] == "false"


@scenario
def private_notifications_name_no_one(s):
    s.require("agent-supervision", "chat-notifications")
    write_settings(s, {"enabled": True, "keepPrivate": True, "observed": True})
    notes = s.notifications()
    s.start_app(["--hidden"], sim={"LINKED": 1, "CHAT_MS": CHAT_EVERY_MS})
    got = s.wait_until(notes.received, 20, "a desktop notification")
    assert (got[0]["summary"], got[0]["body"]) == ("Quorvan", "New Chat"), got[0]
    s.wait_until(lambda: render_traces(s), 15, "the render trace")
    assert render_traces(s)[0]["kv"]["private"] == "true"


@scenario
def switched_off_notifications_stay_silent_until_switched_on(s):
    s.require("agent-supervision", "chat-notifications")
    write_settings(s, {"enabled": False, "keepPrivate": False, "observed": True})
    notes = s.notifications()
    s.start_app(["--hidden"], sim={"LINKED": 1, "CHAT_MS": CHAT_EVERY_MS})
    s.holds_for(lambda: not notes.received(), 3 * CHAT_EVERY_MS / 1000, "no notification")
    assert not render_traces(s)
    # Read anew for every event: the next message after the switch is announced.
    write_settings(s, {"enabled": True, "keepPrivate": True, "observed": True})
    got = s.wait_until(notes.received, 20, "a desktop notification")
    assert (got[0]["summary"], got[0]["body"]) == ("Quorvan", "New Chat"), got[0]


@scenario(timeout=90)
def bringing_the_window_forward_soon_after_opens_the_notified_chat(s):
    s.require("automation", "agent-supervision", "chat-notifications")
    write_settings(s, {"enabled": True, "keepPrivate": False, "observed": True})
    notes = s.notifications()
    app = s.start_app(["--hidden"], webdriver=True, sim={"LINKED": 1, "CHAT_MS": CHAT_EVERY_MS})
    app.js("window.__seen = {chats: [], opened: [], listening: false};"
           "const q = window.__QUORVAN__.event;"
           "Promise.all(["
           " q.listen('agent-event', e => {"
           "   if (e.event === 'chat.new') window.__seen.chats.push(e.conversationId); }),"
           " q.listen('open-chat', p => window.__seen.opened.push(p)),"
           "]).then(() => { window.__seen.listening = true; });")
    s.wait_until(lambda: app.js("return window.__seen.listening"), 10, "the page's listeners")
    # A notification whose event the page is sure to have heard.
    before = len(notes.received())
    s.wait_until(lambda: len(notes.received()) > before, 20, "a desktop notification")
    # A second start brings the window forward and gives it the focus.
    code, output = s.run_app([])
    assert code == 0, output
    opened = s.wait_until(lambda: app.js("return window.__seen.opened"), 15, "open-chat")
    assert len(opened) == 1 and list(opened[0]) == ["conversationId"], opened
    assert opened[0]["conversationId"] in app.js("return window.__seen.chats"), opened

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

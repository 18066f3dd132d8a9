"""The agent seen from the page: a stopped agent is reported and the next action restarts it."""
import os
import signal

from quorvan_e2e import scenario

STOPPED = "The sync agent stopped; it restarts with your next action."


@scenario
def killed_agent_is_reported_and_the_next_poll_restarts_it(s):
    s.require("automation", "page", "page-bridge", "agent-supervision")
    app = s.start_app(webdriver=True)
    first = app.wait_for_agent(timeout=20)
    s.wait_for_request("status", timeout=20)
    os.kill(first, signal.SIGKILL)
    app.wait_for_text("#msg", STOPPED, timeout=15)
    # The page polls every 5 s: that poll meets the dead agent and the shell starts a new one.
    second = app.wait_for_agent(timeout=20, other_than=[first])
    assert second != first
    app.wait_for_text("#msg", "", timeout=15)


@scenario
def a_chat_sync_problem_from_the_agent_is_shown_on_the_chats_screen(s):
    s.require("automation", "page", "page-bridge", "agent-supervision")
    app = s.start_app(webdriver=True, sim={"LINKED": 1, "CHAT_ERROR": "the phone is offline"})
    # After the screen's first list load, whose success empties the status line.
    s.wait_for_request("chat.conversations", timeout=20)
    app.wait_for_text("#chat-msg", "", timeout=15)
    app.js("document.getElementById('sync').click();")
    s.wait_for_request("sync", timeout=20)
    app.wait_for_text("#chat-msg", "Chat sync problem: the phone is offline", timeout=15)

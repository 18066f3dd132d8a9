"""End-to-end harness: the real program under a private X display and session bus.

A scenario is a function taking a Session:

    from quorvan_e2e import scenario

    @scenario
    def window_opens(s):
        s.require()                       # skips when the program is not built
        app = s.start_app(webdriver=True) # the page is then app.web (selenium)
        ...
"""
from .runner import scenario
from .session import App, Session, Skip
from .waiting import WaitTimeout, holds_for, wait_until

__all__ = ["App", "Session", "Skip", "WaitTimeout", "holds_for", "scenario", "wait_until"]

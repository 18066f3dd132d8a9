"""End-to-end harness: the real program under a private X display and session bus.

A scenario is a function taking a Session:

    from quorvan_e2e import scenario

    @scenario
    def window_opens(s):
        s.require()                       # skips when the program is not built
        app = s.start_app(webdriver=True) # the page is then app.web (selenium)
        ...
"""
from .runner import scenario  # noqa: F401
from .session import App, Session, Skip  # noqa: F401
from .waiting import WaitTimeout, holds_for, wait_until  # noqa: F401

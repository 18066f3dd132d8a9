"""What the program's children inherit: the engine's web process holds none of the program's
sockets or pipes, and the agent nothing beyond its standard streams."""
import os

from quorvan_e2e import scenario
from quorvan_e2e.processes import descendants_of
from quorvan_e2e.waiting import wait_until

WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of the name


def descriptors(pid):
    """{fd: link} of a process's open descriptors."""
    out = {}
    folder = f"/proc/{pid}/fd"
    for fd in os.listdir(folder):
        try:
            out[fd] = os.readlink(os.path.join(folder, fd))
        except OSError:
            pass  # closed meanwhile
    return out


def sockets_and_pipes(pid):
    return {link for link in descriptors(pid).values() if link.startswith(("socket:", "pipe:"))}


@scenario(timeout=90)
def children_inherit_no_socket_or_pipe_of_the_program(s):
    s.require("page", "agent-supervision")
    app = s.start_app()
    agent = app.wait_for_agent(timeout=20)
    s.wait_for_request("status", timeout=20)  # the page runs: its web process is up
    webs = wait_until(lambda: [p for p, comm in descendants_of(app.pid) if comm == WEB_PROCESS] or None,
                      30, "the engine's web process")
    own = sockets_and_pipes(app.pid)
    assert any(link.startswith("socket:") for link in own), own
    for web in webs:
        shared = own & sockets_and_pipes(web)
        assert not shared, f"web process {web} holds the program's {sorted(shared)}"
    extra = {fd: link for fd, link in descriptors(agent).items() if fd not in ("0", "1", "2")}
    assert not extra, f"the agent holds {extra}"

"""What the program's children inherit: the engine's web process holds none of the program's
sockets or pipes, and the agent nothing of the program's beyond its standard streams.

A descriptor is the program's when the very same open socket, pipe or file (the same device and
inode) is open in the program: a child's own pipes and files, or those the engine makes inside
its web process, never count."""
import os

from quorvan_e2e import scenario
from quorvan_e2e.processes import descendants_of
from quorvan_e2e.waiting import wait_until

WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of the name
STANDARD_STREAMS = ("0", "1", "2")


def descriptors(pid):
    """{fd: (link, (device, inode))} of a process's open descriptors. Anonymous ones (eventfd,
    epoll, timerfd) are left out: they all share one inode, whoever opened them."""
    out = {}
    folder = f"/proc/{pid}/fd"
    for fd in os.listdir(folder):
        path = os.path.join(folder, fd)
        try:
            link = os.readlink(path)
            info = os.stat(path)
        except OSError:
            continue  # closed meanwhile
        if not link.startswith("anon_inode:"):
            out[fd] = (link, (info.st_dev, info.st_ino))
    return out


def sockets_and_pipes(pid):
    return {fd: seen for fd, seen in descriptors(pid).items() if seen[0].startswith(("socket:", "pipe:"))}


def held_of(child, own):
    """The child's descriptors that are open in the program too, as {fd: link}."""
    return {fd: link for fd, (link, inode) in child.items() if inode in own}


@scenario(timeout=90)
def children_inherit_no_socket_or_pipe_of_the_program(s):
    s.require("page", "agent-supervision")
    app = s.start_app()
    agent = app.wait_for_agent(timeout=20)
    s.wait_for_request("status", timeout=20)  # the page runs: its web process is up
    webs = wait_until(lambda: [p for p, comm in descendants_of(app.pid) if comm == WEB_PROCESS] or None,
                      30, "the engine's web process")
    program = descriptors(app.pid)
    own = {inode for link, inode in program.values()}
    assert any(link.startswith("socket:") for link, _ in program.values()), program
    agent_streams = {fd: seen for fd, seen in descriptors(agent).items() if fd in STANDARD_STREAMS}
    assert held_of(agent_streams, own), f"the agent's pipes {agent_streams} are not found in the program"

    for web in webs:
        shared = held_of(sockets_and_pipes(web), own)
        assert not shared, f"web process {web} holds the program's {shared}"
    beyond = {fd: seen for fd, seen in descriptors(agent).items() if fd not in STANDARD_STREAMS}
    shared = held_of(beyond, own)
    assert not shared, f"the agent holds the program's {shared}"

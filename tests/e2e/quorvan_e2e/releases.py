"""Two releases made by scripts/release.sh for the update scenarios, and a loopback HTTPS release
server of the test's own.

Everything is made at test time: a minisign key pair (`minisign -G`), a certificate authority and
a certificate for 127.0.0.1 (openssl), and releases A < B whose programs look for updates at
https://127.0.0.1:<port>/desktop/windows/latest.json with the test key. The port is chosen when
the releases are made and baked into them; each scenario's server listens on it again.
"""
import base64
import fcntl
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import threading
import time

from .session import SOURCE_DIR

VERSION_A = "0.90.0"
VERSION_B = "0.90.1"
MANIFEST_PATH = "/desktop/windows/latest.json"


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _run(args, env=None, timeout=120, cwd=None):
    done = subprocess.run(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=timeout)
    if done.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({done.returncode}):\n"
                             + done.stdout.decode("utf-8", "replace")[-4000:])
    return done.stdout.decode("utf-8", "replace")


def _build_type(build_dir):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or "Release"
    except FileNotFoundError:
        pass
    return "Release"


class Releases:
    """The made releases: `installer(version)`, `folder(version)`, `ca`, `cert`, `key`, `port`."""

    def __init__(self, root, info):
        self.root = root
        self.port = info["port"]
        self.seconds = info.get("seconds", {})
        self.ca = os.path.join(root, "tls", "ca.pem")
        self.cert = os.path.join(root, "tls", "server.pem")
        self.cert_key = os.path.join(root, "tls", "server.key")

    def folder(self, version):
        return os.path.join(self.root, version)

    def installer_name(self, version):
        return f"quorvan-desktop-{version}-linux-x86_64.run"

    def installer(self, version):
        return os.path.join(self.folder(version), self.installer_name(version))


def prepare(build_dir, out=None):
    """Makes (or makes again) both releases below <build>/e2e-update; returns Releases.

    The release tree is build-e2e-release beside the source's other build trees, with the build
    type of <build>: at the same depth and with the same flags, most of its objects come from the
    compiler cache. A and B differ only in their version, so B recompiles one file."""
    root = os.path.join(os.path.abspath(build_dir), "e2e-update")
    for name in ("tls", VERSION_A, VERSION_B, "keys"):
        shutil.rmtree(os.path.join(root, name), ignore_errors=True)
    os.makedirs(os.path.join(root, "keys"))
    os.makedirs(os.path.join(root, "tls"))
    port = _free_port()

    keys = os.path.join(root, "keys")
    _run(["minisign", "-G", "-W", "-f", "-p", os.path.join(keys, "key.pub"), "-s", os.path.join(keys, "key.sec")])
    with open(os.path.join(keys, "key.pub"), "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()

    tls = os.path.join(root, "tls")
    _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Quorvan test CA",
          "-keyout", os.path.join(tls, "ca.key"), "-out", os.path.join(tls, "ca.pem")])
    _run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
          "-keyout", os.path.join(tls, "server.key"), "-out", os.path.join(tls, "server.csr")])
    with open(os.path.join(tls, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    _run(["openssl", "x509", "-req", "-in", os.path.join(tls, "server.csr"), "-CA", os.path.join(tls, "ca.pem"),
          "-CAkey", os.path.join(tls, "ca.key"), "-CAcreateserial", "-days", "2",
          "-extfile", os.path.join(tls, "ext.cnf"), "-out", os.path.join(tls, "server.pem")])

    base = f"https://127.0.0.1:{port}"
    seconds = {}
    for version in (VERSION_A, VERSION_B):
        env = dict(os.environ)
        env.update({
            "QUORVAN_VERSION": version,
            # Relative to the folder it is run from, as a user outside the tree would give it.
            "QUORVAN_SIGNING_KEY": os.path.join("keys", "key.sec"),
            "QUORVAN_RELEASE_BASE_URL": base + "/dl",
            "QUORVAN_UPDATE_ENDPOINT": base + MANIFEST_PATH,
            "QUORVAN_UPDATE_PUBKEY": pubkey,
            "QUORVAN_RELEASE_BUILD": os.path.join(SOURCE_DIR, "build-e2e-release"),
            "QUORVAN_RELEASE_BUILD_TYPE": _build_type(build_dir),
            "CCACHE_BASEDIR": os.environ.get("CCACHE_BASEDIR", os.path.dirname(SOURCE_DIR)),
        })
        started = time.monotonic()
        text = _run(["bash", os.path.join(SOURCE_DIR, "scripts", "release.sh"), version],
                    env=env, timeout=3600, cwd=root)
        seconds[version] = round(time.monotonic() - started, 1)
        if out is not None:
            print(text.strip().splitlines()[-1], file=out)
    info = {"port": port, "seconds": seconds}
    with open(os.path.join(root, "info.json"), "w") as f:
        json.dump(info, f)
    return Releases(root, info)


_made = None


def releases(build_dir):
    """The releases of this run: those that scripts/e2e.sh made before the runner started (it
    writes info.json newer than both installers), else made now."""
    global _made
    if _made is None:
        root = os.path.join(os.path.abspath(build_dir), "e2e-update")
        try:
            with open(os.path.join(root, "info.json")) as f:
                info = json.load(f)
            made = Releases(root, info)
            if not all(os.path.exists(made.installer(v)) for v in (VERSION_A, VERSION_B)):
                raise FileNotFoundError
            _made = made
        except (FileNotFoundError, ValueError, KeyError):
            _made = prepare(build_dir)
    return _made


HUGE_PATH = "/dl/huge.run"
GIB = 1 << 30


class ReleaseServer:
    """Serves release `version`'s manifest and the installers of both releases over HTTPS on the
    releases' port, in a thread of the runner; `tamper` flips one byte of `version`'s installer;
    `manifest` (bytes) is served in place of `version`'s own. HUGE_PATH streams 1 GiB of zeros,
    announcing its length when `huge_announced`; each such transfer's end is recorded in
    `huge_ends` as the bytes sent. Records every request. `before_manifest` runs before the
    manifest is answered (to wait for the program's agent)."""

    def __init__(self, made, version, tamper=False, before_manifest=None, manifest=None, huge_announced=False):
        self.made = made
        self.version = version
        self.requests = []
        self.installers = {}
        for v in (VERSION_A, VERSION_B):
            with open(made.installer(v), "rb") as f:
                self.installers["/dl/" + made.installer_name(v)] = bytearray(f.read())
        if tamper:
            self.installers["/dl/" + made.installer_name(version)][-100] ^= 0x01
        if manifest is None:
            with open(os.path.join(made.folder(version), "latest.json"), "rb") as f:
                manifest = f.read()
        self.manifest = manifest
        self.before_manifest = before_manifest
        self.huge_announced = huge_announced
        self.huge_ends = []
        self._server = None
        self._thread = None

    def _stream_huge(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        if self.huge_announced:
            handler.send_header("Content-Length", str(GIB))
        else:
            handler.send_header("Connection", "close")
        handler.end_headers()
        chunk = bytes(256 * 1024)
        sent = 0
        try:
            while sent < GIB:
                handler.wfile.write(chunk)
                sent += len(chunk)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.huge_ends.append(sent)

    def __enter__(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append({"path": self.path, "accept": self.headers.get("Accept"),
                                        "user_agent": self.headers.get("User-Agent")})
                if self.path == MANIFEST_PATH:
                    if server.before_manifest is not None:
                        server.before_manifest()
                    body, kind = server.manifest, "application/json"
                elif self.path in server.installers:
                    body, kind = bytes(server.installers[self.path]), "application/octet-stream"
                elif self.path == HUGE_PATH:
                    server._stream_huge(self)
                    return
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        # The port is baked into the releases, so scenarios of runners side by side take turns
        # serving on it: the lock is held until the server is closed.
        self._turn = open(os.path.join(self.made.root, "server.lock"), "w")
        fcntl.flock(self._turn, fcntl.LOCK_EX)
        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", self.made.port), Handler)
        self._server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.made.cert, self.made.cert_key)
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)
        self._turn.close()

    def paths(self):
        return [r["path"] for r in self.requests]

    def url(self, path):
        return f"https://127.0.0.1:{self.made.port}{path}"

    def offer(self, version, path, signature_of):
        """A manifest offering `version` for Linux with the installer at `path`, signed by the
        signature file of release `signature_of`."""
        with open(self.made.installer(signature_of) + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        entry = {"url": self.url(path), "signature": signature}
        self.manifest = json.dumps({"version": version, "pub_date": "2026-12-14T00:00:00Z",
                                    "platforms": {"linux-x86_64-run": entry, "linux-x86_64": entry}}).encode()

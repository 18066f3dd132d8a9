#!/usr/bin/python3
"""A loopback HTTPS server for the updater's HTTP bounds: makes a certificate authority and a
certificate for 127.0.0.1 in WORK (openssl), writes WORK/ca.pem, then WORK/port once it listens;
ends on SIGTERM.

  /small      200, ten bytes
  /announced  200 announcing 1 GiB (Content-Length), then zeros for as long as they are read
  /streamed   200 without a length, zeros for as long as they are read (up to 1 GiB)
  /trickle    200 announcing 100 bytes, then one byte a second
"""
import http.server
import os
import signal
import ssl
import subprocess
import sys
import time

GIB = 1 << 30


def make_certificates(work):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    p = lambda name: os.path.join(work, name)  # noqa: E731
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Quorvan test CA",
        "-keyout", p("ca.key"), "-out", p("ca.pem"))
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", p("server.key"),
        "-out", p("server.csr"))
    with open(p("ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial",
        "-days", "2", "-extfile", p("ext.cnf"), "-out", p("server.pem"))
    return p("server.pem"), p("server.key")


def main():
    work = sys.argv[1]
    cert, key = make_certificates(work)

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def zeros(self, total):
            chunk = bytes(64 * 1024)
            sent = 0
            while sent < total:
                self.wfile.write(chunk)
                sent += len(chunk)

        def do_GET(self):
            try:
                if self.path == "/small":
                    self.send_response(200)
                    self.send_header("Content-Length", "10")
                    self.end_headers()
                    self.wfile.write(b"0123456789")
                elif self.path == "/announced":
                    self.send_response(200)
                    self.send_header("Content-Length", str(GIB))
                    self.end_headers()
                    self.zeros(GIB)
                elif self.path == "/streamed":
                    self.send_response(200)
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.zeros(GIB)
                elif self.path == "/trickle":
                    self.send_response(200)
                    self.send_header("Content-Length", "100")
                    self.end_headers()
                    for _ in range(100):
                        self.wfile.write(b"x")
                        self.wfile.flush()
                        time.sleep(1)
                else:
                    self.send_error(404)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    with open(os.path.join(work, "port.new"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(work, "port.new"), os.path.join(work, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A loopback HTTPS release server for the Windows update tests: serves the files below ROOT at
their paths, answers 404 for anything else, and appends each request (path, Accept, User-Agent)
as one JSON line to ROOT/requests.log. Writes its port to PORT_FILE once it listens; ends on
SIGTERM."""
import http.server
import json
import os
import signal
import ssl
import sys


def main():
    root, cert, key, port_file = sys.argv[1:5]

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                      "user_agent": self.headers.get("User-Agent")}) + "\n")
            file = os.path.normpath(os.path.join(root, self.path.lstrip("/")))
            if not file.startswith(root + os.sep) or not os.path.isfile(file):
                self.send_error(404)
                return
            with open(file, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(port_file + ".new", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".new", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()

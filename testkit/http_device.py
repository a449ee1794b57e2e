#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A stand-in power-control device with a web interface, for tests and demos.

Listens on 127.0.0.1 (HTTP/1.1, keep-alive), on the port given by --port or
else on one the kernel picks, prints its port on standard output once it
accepts connections, and runs until it is killed.

Routes (every method on every path is answered):
  GET /outlets               the state of each outlet, one "outlet N: on|off" line
  GET /outlets/N             the state of outlet N
  POST|PUT /outlets/N        body "on" or "off" switches outlet N (400 otherwise)
  /login                     sets the cookie session=kv-4711
  /session                   200 with the session cookie, 403 without it
  /status/NNN                answers with HTTP status NNN
  /slow                      answers after 7 seconds
  /drop-next                 200; the next request on the same connection is
                             read and recorded, then the connection is closed
                             without an answer (a device closing a kept-alive
                             connection just as the client reuses it)
  anything else              200, the body "<METHOD> <path>"

With --auth USER:PASSWORD every request must carry these credentials in basic
authentication, or it is answered 401.

With --log FILE every request is appended to FILE before it is answered, as
one line of tab-separated, percent-encoded fields: method, path, client port,
body, then each header line ("Name: value") in the order received.

With --tls PEM the device speaks HTTPS with the certificate and private key
in PEM; a client that gives up during the handshake leaves no log line.
"""

import argparse
import base64
import http.server
import ssl
import sys
import threading
import time
import urllib.parse

OUTLETS = 4
COOKIE = "session=kv-4711"


class Device(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, auth, log, port, tls):
        super().__init__(("127.0.0.1", port), Handler)
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls)
            # The handshake happens in the connection's thread, at its first read.
            self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)
        self.expected_auth = None
        if auth is not None:
            self.expected_auth = "Basic " + base64.b64encode(auth.encode("latin-1")).decode("ascii")
        self.log_path = log
        self.lock = threading.Lock()
        self.outlets = ["off"] * OUTLETS

    def record(self, method, path, port, body, headers):
        if self.log_path is None:
            return
        fields = [method, path, str(port), body] + ["%s: %s" % kv for kv in headers]
        line = "\t".join(urllib.parse.quote(f.encode("latin-1"), safe="") for f in fields)
        with self.lock, open(self.log_path, "a", encoding="ascii") as log:
            log.write(line + "\n")

    def handle_error(self, request, client_address):
        pass  # a client that gave up (time-out) is no news


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body are written separately: without TCP_NODELAY the body
    # would wait for the client's delayed acknowledgement of the headers.
    disable_nagle_algorithm = True

    drop_next = False

    def log_message(self, format, *args):
        pass

    def answer(self, status, body="", headers=()):
        data = body.encode("latin-1")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", 0))
        body = self.rfile.read(length).decode("latin-1") if length else ""
        dev = self.server
        dev.record(self.command, self.path, self.client_address[1], body, self.headers.items())
        if self.drop_next:
            self.close_connection = True
            return None

        if dev.expected_auth is not None and self.headers.get("Authorization") != dev.expected_auth:
            return self.answer(401, "unauthorized\n", [("WWW-Authenticate", 'Basic realm="device"')])

        path = self.path
        if path == "/outlets" and self.command == "GET":
            with dev.lock:
                text = "".join("outlet %d: %s\n" % (i + 1, s) for i, s in enumerate(dev.outlets))
            return self.answer(200, text)
        if path.startswith("/outlets/"):
            n = path[len("/outlets/"):]
            if not n.isdigit() or not 1 <= int(n) <= OUTLETS:
                return self.answer(404, "no such outlet\n")
            i = int(n) - 1
            if self.command in ("POST", "PUT"):
                if body not in ("on", "off"):
                    return self.answer(400, "body must be on or off\n")
                with dev.lock:
                    dev.outlets[i] = body
            return self.answer(200, "outlet %s: %s\n" % (n, dev.outlets[i]))
        if path == "/login":
            return self.answer(200, "logged in\n", [("Set-Cookie", COOKIE + "; Path=/")])
        if path == "/session":
            cookies = [c.strip() for c in self.headers.get("Cookie", "").split(";")]
            if COOKIE not in cookies:
                return self.answer(403, "no session\n")
            return self.answer(200, "session ok\n")
        if path.startswith("/status/") and path[len("/status/"):].isdigit():
            return self.answer(int(path[len("/status/"):]), "status\n")
        if path == "/drop-next":
            self.drop_next = True
            return self.answer(200, "dropping the next request\n")
        if path == "/slow":
            time.sleep(7)
            return self.answer(200, "late\n")
        return self.answer(200, "%s %s\n" % (self.command, path))

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


def main():
    parser = argparse.ArgumentParser(description="stand-in power-control device")
    parser.add_argument("--auth", metavar="USER:PASSWORD")
    parser.add_argument("--log", metavar="FILE")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", metavar="PEM")
    args = parser.parse_args()

    device = Device(args.auth, args.log, args.port, args.tls)
    print(device.server_address[1], flush=True)
    try:
        device.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

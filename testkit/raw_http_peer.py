#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An HTTP/1.1 peer that records the exact bytes of every request, for tests.

Listens on --bind (default 127.0.0.1), on the port given by --port or else on
one the kernel picks, prints its port on standard output once it accepts
connections, and runs until it is killed. Connections are kept alive.

Each request is appended to the --log file before it is answered, as one
line: the number of its connection (1, 2, ... in the order accepted), a tab,
and the request's bytes as received (head and the body its Content-Length
announces), percent-encoded. A request whose body does not come whole within
6 seconds, or whose connection ends first, is recorded with what came and
the connection closed.

Routes, by path (every method; an answer body is text ending in "\\n" unless
said otherwise):
  /ka-race...        200 "<METHOD> <path> <body>"; the next request on the
                     same connection is read and recorded, then the
                     connection is closed without an answer
  /basic/...         needs basic authentication with --auth (401 and a Basic
                     challenge otherwise), then as any other path
  /digest/...        needs digest authentication with --auth (MD5, qop=auth,
                     realm "device"); 401 and a challenge otherwise
  /digest-stale/...  as /digest/, but a correct answer on a nonce that was
                     not itself given in a stale refusal is refused as
                     stale (401, stale=true, a new nonce)
  /forget-nonces     200; every digest nonce given so far is forgotten, as by a
                     device that rebooted: an answer on one is refused
                     without stale=true
  /redirect/CODE?URL answers CODE with "Location: URL" (URL percent-decoded)
  /loop/N            302 to /loop/N+1
  /partial           announces 10 body bytes, sends "01234567", closes
  /partial-line      announces 10 body bytes, sends "0123456\\n", closes
  /no-line-end       200 "abc", without a line end
  anything else      200 "<METHOD> <path> <body>"
"""

import argparse
import base64
import hashlib
import os
import re
import socket
import socketserver
import sys
import threading
import urllib.parse

REALM = "device"


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


class Peer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, bind, port, log, auth, handler=None):
        super().__init__((bind, port), handler or Handler)
        self.log_path = log
        self.auth = auth
        self.lock = threading.Lock()
        self.connections = 0
        self.nonces = {}  # nonce -> given in a stale refusal

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def record(self, connection, raw):
        line = "%d\t%s\n" % (connection, urllib.parse.quote(raw.decode("latin-1"), safe=""))
        with self.lock, open(self.log_path, "a", encoding="ascii") as log:
            log.write(line)

    def new_nonce(self, renewed):
        nonce = base64.b16encode(os.urandom(12)).decode("ascii").lower()
        with self.lock:
            self.nonces[nonce] = renewed
        return nonce


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.settimeout(6)
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.connection = self.server.next_connection()

    def read_request(self):
        """The bytes of one request, whole or not, and whether it was whole."""
        while b"\r\n\r\n" not in self.buffer:
            if not self.fill():
                return self.take(len(self.buffer)), False
        head_end = self.buffer.index(b"\r\n\r\n") + 4
        match = re.search(rb"\r\ncontent-length:[ \t]*(\d+)", self.buffer[:head_end], re.IGNORECASE)
        length = int(match.group(1)) if match else 0
        while len(self.buffer) < head_end + length:
            if not self.fill():
                return self.take(len(self.buffer)), False
        return self.take(head_end + length), True

    def fill(self):
        try:
            data = self.request.recv(65536)
        except OSError:
            return False
        self.buffer += data
        return bool(data)

    def take(self, n):
        raw, self.buffer = self.buffer[:n], self.buffer[n:]
        return raw

    def send(self, status, body="", headers=(), length=None):
        data = body.encode("latin-1")
        lines = ["HTTP/1.1 %d %s" % (status, "OK" if status < 300 else "Not OK")]
        if not any(name.lower() == "content-type" for name, _ in headers):
            lines.append("Content-Type: text/plain")
        lines.append("Content-Length: %d" % (len(data) if length is None else length))
        lines += ["%s: %s" % h for h in headers]
        self.request.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + data)

    def handle(self):
        drop_next = False
        while True:
            raw, whole = self.read_request()
            if raw:
                self.server.record(self.connection, raw)
            if not whole or drop_next:
                return
            head, _, body = raw.decode("latin-1").partition("\r\n\r\n")
            lines = head.split("\r\n")
            method, target = lines[0].split(" ")[:2]
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers.setdefault(name.strip().lower(), value.strip())
            path, _, query = target.partition("?")
            drop_next = path.startswith("/ka-race")
            if not self.answer(method, target, path, query, headers, body):
                return

    def answer(self, method, target, path, query, headers, body):
        """Answers one request; False when the connection is to be closed."""
        echo = "%s %s %s\n" % (method, target, body)
        given = headers.get("authorization", "")
        if path.startswith("/basic/"):
            expected = "Basic " + base64.b64encode(self.server.auth.encode("latin-1")).decode("ascii")
            if given != expected:
                self.send(401, "unauthorized\n", [("WWW-Authenticate", 'Basic realm="%s"' % REALM)])
                return True
        elif path.startswith("/digest/") or path.startswith("/digest-stale/"):
            verdict = self.check_digest(method, given, path.startswith("/digest-stale/"))
            if verdict != "ok":
                challenge = 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5' % (
                    REALM, self.server.new_nonce(verdict == "stale"))
                if verdict == "stale":
                    challenge += ", stale=true"
                self.send(401, "unauthorized\n", [("WWW-Authenticate", challenge)])
                return True
        if path == "/forget-nonces":
            with self.server.lock:
                self.server.nonces.clear()
            self.send(200, "forgotten\n")
        elif path.startswith("/redirect/"):
            code = int(path[len("/redirect/"):])
            self.send(code, "moved\n", [("Location", urllib.parse.unquote(query))])
        elif path.startswith("/loop/"):
            self.send(302, "again\n", [("Location", "/loop/%d" % (int(path[len("/loop/"):]) + 1))])
        elif path == "/partial":
            self.send(200, "01234567", length=10)
            return False
        elif path == "/no-line-end":
            self.send(200, "abc")
        elif path == "/partial-line":
            self.send(200, "0123456\n", length=10)
            return False
        else:
            self.send(200, echo)
        return True

    def check_digest(self, method, given, refuse_stale):
        """"ok", "stale" (right, but on a nonce refused as stale) or "no"."""
        if not given.startswith("Digest "):
            return "no"
        fields = dict((k.lower(), v1 or v2) for k, v1, v2 in
                      re.findall(r'([A-Za-z0-9_-]+)=(?:"([^"]*)"|([^,\s]*))', given[len("Digest "):]))
        user, _, password = self.server.auth.partition(":")
        nonce = fields.get("nonce", "")
        with self.server.lock:
            if nonce not in self.server.nonces or fields.get("username") != user:
                return "no"
            renewed = self.server.nonces[nonce]
        ha1 = md5("%s:%s:%s" % (user, REALM, password))
        ha2 = md5("%s:%s" % (method, fields.get("uri", "")))
        expected = md5(":".join([ha1, nonce, fields.get("nc", ""), fields.get("cnonce", ""),
                                 fields.get("qop", ""), ha2]))
        if fields.get("qop") != "auth" or fields.get("response") != expected:
            return "no"
        if refuse_stale and not renewed:
            return "stale"
        return "ok"


def main(server=Peer, description="HTTP peer recording the bytes of each request"):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--log", required=True)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--auth", default="admin:s3cret", metavar="USER:PASSWORD")
    args = parser.parse_args()
    peer = server(args.bind, args.port, args.log, args.auth)
    print(peer.server_address[1], flush=True)
    try:
        peer.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A stand-in JSON management service (a BMC's or a PDU's), for tests.

Runs as raw_http_peer.py does (--log, --bind, --port, --auth; every request
recorded with its exact bytes, connections kept alive) and answers, besides
that peer's own routes:

  POST /sessions          body {"UserName": U, "Password": P}: with the --auth
                          credentials 201, "X-Auth-Token: <new token>",
                          "Location: /sessions/<n>" and {"Id": "<n>"}; 401
                          with others; 400 "maximum number of user sessions"
                          when 2 are open already
  DELETE /sessions/N      with that session's token: 204, the session ended;
                          404 otherwise
  GET /control/sessions   the number of open sessions and their ids (not
                          recorded: the tests' own question)
  POST /control/expire    every session ended (as a device's time-out does)
  /api/...                needs a session's X-Auth-Token (401 otherwise), then:
    GET /api/R            {"Id": "R", "Power": V} with "ETag: "<version>""
    PATCH /api/R          needs If-Match: 428 without, 412 when stale; then
                          Power becomes the body, 200 with the new ETag
    other methods         200 "<METHOD> <path> <body>"
  /busy/K/N/...           503 with "Retry-After: K" to the first N requests
                          of that path, then 200 "<METHOD> <path> <body>"
  /flaky/N/...            the first N requests of that path are read and the
                          connection closed without an answer
  POST /prg               302 to /prg/status (the action is taken)
  /prg/status             GET 200 "done"; any other method 405
"""

import json
import os
import re
import secrets
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import raw_http_peer  # noqa: E402

MAX_SESSIONS = 2


class Service(raw_http_peer.Peer):
    def __init__(self, bind, port, log, auth):
        super().__init__(bind, port, log, auth, Handler)
        self.state_lock = threading.Lock()
        self.sessions = {}  # id -> token
        self.next_session = 1
        self.resources = {}  # name -> [version, power]
        self.counts = {}  # path -> requests so far

    def record(self, connection, raw):
        if not raw.startswith(b"GET /control/sessions "):  # the tests' own question
            super().record(connection, raw)


class Handler(raw_http_peer.Handler):
    def send_json(self, status, value, headers=()):
        self.send(status, json.dumps(value, sort_keys=True) + "\n",
                  [("Content-Type", "application/json")] + list(headers))

    def count(self, path):
        svc = self.server
        with svc.state_lock:
            svc.counts[path] = svc.counts.get(path, 0) + 1
            return svc.counts[path]

    def answer(self, method, target, path, query, headers, body):
        svc = self.server
        echo = "%s %s %s\n" % (method, target, body)
        if path == "/sessions" and method == "POST":
            try:
                given = json.loads(body)
            except ValueError:
                given = {}
            user, _, password = svc.auth.partition(":")
            if given.get("UserName") != user or given.get("Password") != password:
                self.send_json(401, {"error": "bad credentials"})
                return True
            with svc.state_lock:
                if len(svc.sessions) >= MAX_SESSIONS:
                    full = True
                else:
                    full = False
                    n = str(svc.next_session)
                    svc.next_session += 1
                    token = secrets.token_hex(16)
                    svc.sessions[n] = token
            if full:
                self.send_json(400, {"error": "maximum number of user sessions"})
            else:
                self.send_json(201, {"Id": n}, [("X-Auth-Token", token), ("Location", "/sessions/" + n)])
            return True
        m = re.fullmatch(r"/sessions/(\d+)", path)
        if m and method == "DELETE":
            with svc.state_lock:
                ok = svc.sessions.get(m.group(1)) == headers.get("x-auth-token")
                if ok:
                    del svc.sessions[m.group(1)]
            if ok:
                self.send(204)
            else:
                self.send(404, "no such session\n")
            return True
        if path == "/control/sessions":
            with svc.state_lock:
                ids = sorted(svc.sessions)
            self.send(200, "%d %s\n" % (len(ids), " ".join(ids)))
            return True
        if path == "/control/expire":
            with svc.state_lock:
                svc.sessions.clear()
            self.send(200, "expired\n")
            return True
        if path.startswith("/api/"):
            with svc.state_lock:
                known = headers.get("x-auth-token") in svc.sessions.values()
            if not known:
                self.send_json(401, {"error": "no session"})
                return True
            name = path[len("/api/"):]
            with svc.state_lock:
                resource = svc.resources.setdefault(name, [1, "off"])
                version, power = resource
            etag = '"v%d"' % version
            if method == "GET":
                self.send_json(200, {"Id": name, "Power": power}, [("ETag", etag)])
            elif method == "PATCH":
                match = headers.get("if-match")
                if match is None:
                    self.send_json(428, {"error": "If-Match required"})
                elif match != etag:
                    self.send_json(412, {"error": "stale ETag"})
                else:
                    with svc.state_lock:
                        resource[0] += 1
                        resource[1] = body
                    self.send_json(200, {"Id": name, "Power": body}, [("ETag", '"v%d"' % resource[0])])
            else:
                self.send(200, echo)
            return True
        m = re.match(r"/busy/(\d+)/(\d+)/", path)
        if m:
            if self.count(path) <= int(m.group(2)):
                self.send(503, "busy\n", [("Retry-After", m.group(1))])
            else:
                self.send(200, echo)
            return True
        m = re.match(r"/flaky/(\d+)/", path)
        if m:
            if self.count(path) <= int(m.group(1)):
                return False
            self.send(200, echo)
            return True
        if path == "/prg" and method == "POST":
            self.send(302, "taken\n", [("Location", "/prg/status")])
            return True
        if path == "/prg/status":
            if method == "GET":
                self.send(200, "done\n")
            else:
                self.send(405, "method not allowed\n")
            return True
        return super().answer(method, target, path, query, headers, body)


if __name__ == "__main__":
    sys.exit(raw_http_peer.main(Service, "stand-in JSON management service"))

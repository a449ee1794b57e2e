# SPDX-License-Identifier: MIT
"""A stand-in for the power-control server, in a thread of the test.

StandIn listens on a free loopback port and serves its clients, each in a
thread of its own: it sends the greeting, then answers each command line
(given to the answer function as bytes without its CR LF) with the bytes it
returns, after delay seconds, or stalls (STALL: from then on answers nothing
on that connection, but keeps reading). It records every line exactly as
received, CR LF included (lines of different clients interleaved as they
came); wait_hangups() waits for clients to hang up.
"""
from __future__ import annotations

import socket
import threading
import time

PROMPT = b"kelvaron> "
STALL = object()


def response(*lines: str | bytes) -> bytes:
    """A complete response: each line with CR LF, then the prompt."""
    return b"".join((l.encode() if isinstance(l, str) else l) + b"\r\n" for l in lines) + PROMPT


GREETING = response("101 kelvaron stand-in ready")


def cluster(nodes: dict[bytes, bool]):
    """An answer function simulating nodes (name to on), like the server:
    nodes, status, on, off and cycle of one name, exprange and quit."""

    def answer(command: bytes):
        verb, _, arg = command.partition(b" ")
        if command == b"exprange":
            return response("101 exprange on")
        if command == b"quit":
            return response("104 goodbye")
        if command == b"nodes":
            return response(*(b"307 " + n for n in nodes), "103 query complete")
        if verb not in (b"status", b"on", b"off", b"cycle"):
            return response("201 unknown command")
        if arg not in nodes:
            return response("209 no such nodes")
        if verb == b"status":
            return response(b"303 " + arg + (b": on" if nodes[arg] else b": off"), "103 query complete")
        nodes[arg] = verb != b"off"
        return response("105 command complete")

    return answer


class StandIn:
    def __init__(self, answer, greeting=GREETING, family=socket.AF_INET, delay=0.0):
        self.answer = answer
        self.greeting = greeting
        self.delay = delay
        self.received: list[bytes] = []
        self._stop = threading.Event()
        self._clients: set[socket.socket] = set()
        self._conversations: list[threading.Thread] = []
        self._hangups = 0
        self._hung_up = threading.Condition()
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
        self._listener.listen(128)
        self.port = self._listener.getsockname()[1]
        self.address = f"{'[::1]' if family == socket.AF_INET6 else '127.0.0.1'}:{self.port}"
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def __enter__(self) -> StandIn:
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def close(self) -> None:
        self._stop.set()
        with self._hung_up:
            sockets = [self._listener, *self._clients]
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._thread.join(10)
        for t in self._conversations:
            t.join(10)
        self._listener.close()

    def wait_hangups(self, count: int, timeout: float = 10) -> bool:
        """Waits until count clients have hung up; False after timeout seconds."""
        with self._hung_up:
            return self._hung_up.wait_for(lambda: self._hangups >= count, timeout)

    def _serve(self) -> None:
        while not self._stop.is_set():
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            with self._hung_up:
                self._clients.add(client)
            t = threading.Thread(target=self._attend, args=(client,), daemon=True)
            self._conversations.append(t)
            t.start()

    def _attend(self, client: socket.socket) -> None:
        with client:
            self._converse(client)
        with self._hung_up:
            self._clients.discard(client)
            self._hangups += 1
            self._hung_up.notify_all()

    def _converse(self, client: socket.socket) -> None:
        reply = self.greeting
        pending = b""
        while True:
            try:
                if reply is not STALL:
                    client.sendall(reply)
                while b"\r\n" not in pending:
                    data = client.recv(65536)
                    if not data:
                        return
                    pending += data
            except OSError:
                return
            line, pending = pending.split(b"\r\n", 1)
            self.received.append(line + b"\r\n")
            if reply is not STALL:
                reply = self.answer(line)
                if self.delay and reply is not STALL:
                    time.sleep(self.delay)

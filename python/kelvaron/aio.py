# SPDX-License-Identifier: MIT
"""The client for asyncio programs: the calls of kelvaron.Connection as
coroutines, on the library's step interface.

    import asyncio
    import kelvaron.aio

    async def main() -> None:
        async with await kelvaron.aio.connect("ctl1:10101", timeout=5) as c:
            await c.on("node03")
            print(await c.statuses("node[01-04]"))

    asyncio.run(main())

The event loop waits on the connection's socket (add_reader, add_writer)
and never on a request: no thread is started for a call. The socket is
registered with the loop only while requests are under way, and never
after the library has replaced or closed it. A name lookup at
connect runs in the loop's default executor, unless the server is a numeric
address. Calls on one connection take turns in the order they were made;
different connections run at the same time. Arguments, results and errors
are those of kelvaron.Connection.

A call that is cancelled (task.cancel(), asyncio.timeout, asyncio.wait_for)
while its exchange is under way cuts it short: the connection is ended and
its socket closed, and every later call raises Error code 13 at once (code
5 once it is closed). A call cancelled while it still waits for its turn
leaves the connection as it is.
"""
from __future__ import annotations

import asyncio
import ctypes
import socket
import threading
from typing import Optional

from . import (
    _DEFAULT_REPLY_LIMIT, _HANDLE, _IN_PROGRESS, _WANT_NEW_SOCKET, _WANT_READ, Error, Node, Power, Request, T, _connect_start,
    _error, _hang_up, _lib, _milliseconds, _nodes, _reply_limit, _Session, _status, _statuses, _switch, _text, _Wait)

__all__ = ["AsyncConnection", "connect"]


class AsyncConnection(_Session):
    """One connection to the server for coroutines of one event loop; made
    by connect(), ended by close() (or by leaving an async with block)."""

    _kind = "aio.AsyncConnection"

    def __init__(self, server: Optional[Node], ms: int, limit: int) -> None:
        super().__init__(server, ms, limit)
        self._turn = asyncio.Lock()
        # What the request under way waits for: its result, or None for a
        # step to make.
        self._waiter: Optional[asyncio.Future[Optional[int]]] = None
        self._stepping: Optional[int] = None  # the handle whose request is under way
        self._errno = 0  # the errno of the last step that _readable made
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._watched = -1  # the socket registered with the loop for reading
        self._wants = ctypes.c_int()
        self._wants_place = ctypes.byref(self._wants)

    async def __aenter__(self) -> AsyncConnection:
        return self

    async def __aexit__(self, *exc_info: object) -> None:
        await self.close()

    async def close(self) -> None:
        """Ends the call in progress (it raises Error code 5) and every call
        waiting for its turn, says "quit" to the server without waiting for
        its answer, and closes the connection. Again does nothing."""
        self._closing = True
        waiter = self._waiter
        if waiter is not None and not waiter.done():
            waiter.set_exception(Error(_HANDLE))
        async with self._turn:
            self._unwatch()
            handle, inherited = self._handle, self._inherited
            self._handle = self._inherited = None
            if handle is not None:
                _hang_up(handle)  # the loop must not wait for the answer
            if inherited is not None:
                _lib.kl_disconnect(inherited)

    async def _run(self, request: Request[T]) -> T:
        start, finish, failed = request
        async with self._turn:
            handle = self._handle
            if handle is None or self._closing:
                raise self._refusal()
            try:
                r = start(handle)
                if r == _IN_PROGRESS:
                    r = await self._drive(handle)
            except BaseException:
                # Cut short mid-exchange: the connection cannot go on.
                self._unwatch()
                self._handle = None
                self._broken = True
                _lib.kl_disconnect(handle)
                raise
            if r:
                raise failed(r)
            return finish()

    async def _drive(self, handle: int) -> int:
        """Steps the request under way on handle to its end, waiting on its
        socket in the loop in between (ctypes keeps the errno of the last
        step for the caller's Error).

        The socket stays registered for reading from one request to the
        next one that follows at once (one registration, not one per wait);
        it is unregistered once the connection is idle, and always before
        the library closes it. A new socket (KL_WANT_NEW_SOCKET, said even
        when it has the old one's number) replaces the old one's
        registration while the old one is still open. Once readable, the
        socket is read by the loop's callback itself (_readable), so that
        the loop never finds it readable again for what has been read."""
        step = _lib.kl_step
        wants = self._wants
        wants_place = self._wants_place
        r = step(handle, 0, wants_place)
        if r == _IN_PROGRESS and wants.value == _WANT_READ:
            # The command has just gone out: a server close by may have
            # answered already, which saves a turn of the loop.
            r = step(handle, 0, wants_place)
        if r != _IN_PROGRESS:
            return int(r)
        loop = self._loop = asyncio.get_running_loop()
        socket_of, time_left = _lib.kl_socket, _lib.kl_time_left
        self._stepping = handle
        try:
            while r == _IN_PROGRESS:
                if wants.value & _WANT_NEW_SOCKET or self._watched < 0:
                    self._unwatch()
                    fd = socket_of(handle)
                else:
                    fd = self._watched
                ready: asyncio.Future[Optional[int]] = loop.create_future()
                self._waiter = ready
                reading = wants.value & _WANT_READ
                if not reading:
                    loop.add_writer(fd, _wake, ready)
                elif self._watched < 0:
                    loop.add_reader(fd, self._readable)
                    self._watched = fd
                left = time_left(handle) if self._ms else -1
                timer = loop.call_later(left / 1000, _wake, ready) if left >= 0 else None
                try:
                    stepped = await ready
                finally:
                    self._waiter = None
                    if not reading:
                        loop.remove_writer(fd)
                    if timer is not None:
                        timer.cancel()
                if stepped is None:
                    r = step(handle, 0, wants_place)
                else:
                    r = stepped
                    ctypes.set_errno(self._errno)  # that step's, for the caller's Error
        finally:
            self._stepping = None
        if self._watched >= 0:
            loop.call_soon(self._idle)
        return int(r)

    def _readable(self) -> None:
        """The loop's callback for the watched socket: steps the request
        waiting on it, and wakes it once the step ends it or it must wait
        otherwise."""
        waiter, handle = self._waiter, self._stepping
        if waiter is None or handle is None:
            # Nobody waits: a socket readable between requests (the server
            # closing, say) must not wake the loop again and again.
            self._unwatch()
            return
        if waiter.done():
            return
        r = _lib.kl_step(handle, 0, self._wants_place)
        if r == _IN_PROGRESS and self._wants.value == _WANT_READ:
            return  # more to read, from the same socket
        self._errno = ctypes.get_errno()
        waiter.set_result(int(r))

    def _idle(self) -> None:
        if self._waiter is None:
            self._unwatch()

    def _unwatch(self) -> None:
        """Unregisters the socket watched for reading (before it closes)."""
        if self._watched >= 0:
            if self._loop is not None and not self._loop.is_closed():
                self._loop.remove_reader(self._watched)
            self._watched = -1

    async def status(self, node: Node) -> Power:
        """The power state of node, as Connection.status."""
        return await self._run(_status(node, ctypes.c_int()))

    async def on(self, node: Node) -> None:
        """Switches node on."""
        await self._run(_switch(_lib.kl_node_on_start, node))

    async def off(self, node: Node) -> None:
        """Switches node off."""
        await self._run(_switch(_lib.kl_node_off_start, node))

    async def cycle(self, node: Node) -> None:
        """Power-cycles node."""
        await self._run(_switch(_lib.kl_node_cycle_start, node))

    async def nodes(self) -> list[str]:
        """The names of all the server's nodes, in the server's order."""
        return await self._run(_nodes())

    async def statuses(self, nodes: Node) -> dict[str, Power]:
        """The power state of each node of nodes, as Connection.statuses."""
        return await self._run(_statuses(nodes))

    async def wait_for(self, nodes: Node, state: Power, timeout: float, interval: float = 1.0) -> dict[str, bool]:
        """Waits until each node of nodes has reported state, or timeout
        seconds have passed, as Connection.wait_for, sleeping in the loop
        between the polls."""
        wait = _Wait(state, timeout, interval)
        while True:
            try:
                delay = wait.take(await self.statuses(nodes))
            except Error as e:
                delay = wait.take_failure(e)
            if delay is None:
                return wait.result()
            await asyncio.sleep(delay)


def _wake(ready: asyncio.Future[Optional[int]]) -> None:
    if not ready.done():
        ready.set_result(None)


def _numeric(server: Optional[bytes]) -> bool:
    """Whether the host of a server text is a numeric address, which the
    library connects to without a name lookup."""
    if server is None:
        return False
    if server.startswith(b"["):
        host = server[1:server.find(b"]")] if b"]" in server else b""
    elif server.count(b":") >= 2:
        host = server
    else:
        host = server.partition(b":")[0]
    for family in (socket.AF_INET, socket.AF_INET6):
        try:
            socket.inet_pton(family, host.decode("ascii"))
            return True
        except (OSError, UnicodeDecodeError, ValueError):
            pass
    return False


async def _looked_up(server: Optional[Node], ipv6: bool, ms: int, limit: int) -> tuple[int, Optional[int]]:
    """_connect_start in the loop's executor, for its name lookup; a handle
    it makes after the caller was cancelled is freed there."""
    lock = threading.Lock()
    abandoned = False

    def start() -> tuple[int, Optional[int]]:
        r, handle = _connect_start(server, ipv6, ms, limit)
        with lock:
            if abandoned and handle is not None:
                _lib.kl_disconnect(handle)
                handle = None
        return r, handle

    future = asyncio.get_running_loop().run_in_executor(None, start)
    try:
        return await future
    except BaseException:
        with lock:
            abandoned = True
            if future.done() and not future.cancelled() and future.exception() is None:
                handle = future.result()[1]
                if handle is not None:
                    _lib.kl_disconnect(handle)
        raise


async def connect(server: Optional[Node] = None, *, ipv6: bool = False,
                  timeout: Optional[float] = None, reply_limit: int = _DEFAULT_REPLY_LIMIT) -> AsyncConnection:
    """Connects to the server, with the arguments and errors of
    kelvaron.connect."""
    ms = _milliseconds(timeout)
    limit = _reply_limit(reply_limit)
    text = None if server is None else _text(server, "server")
    if _numeric(text):
        r, handle = _connect_start(server, ipv6, ms, limit)
    else:
        r, handle = await _looked_up(server, ipv6, ms, limit)
    if handle is None:
        raise _error(r, server)
    c = AsyncConnection(server, ms, reply_limit)
    try:
        r = await c._drive(handle)
    finally:
        c._unwatch()
        c._settle(handle, r, server)
    return c

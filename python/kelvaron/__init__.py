# SPDX-License-Identifier: MIT
"""Client of the kelvaron power-control server, over the C library libkelvaron.

    import kelvaron
    with kelvaron.connect("ctl1:10101", timeout=5) as c:
        c.on("node03")
        for node, state in c.statuses("node[01-04]").items():
            print(node, state.name)
        c.off("node[01-04]")
        reached = c.wait_for("node[01-04]", kelvaron.Power.OFF, timeout=60)
        print([node for node, done in reached.items() if not done])  # still on

A response may have 256 MiB unless the keyword reply_limit of connect (or
the property of the same name) says otherwise, in bytes, 0 for no limit.

The library is libkelvaron.so.1 (1.3.0 or later), found by the system's
library search (LD_LIBRARY_PATH honoured), or the file that the environment
variable KELVARON_LIBRARY names; importing fails with ImportError when it
cannot be loaded. kelvaron.aio is the same client for asyncio programs.

Every failure of the library or the server raises Error, whose code is the
library's result code and whose text is kl_strerror's message (for a failed
connect followed by the system's reason and the server text, as in "connect
failed: Connection refused (127.0.0.1:10101)"); a time-out raises Timeout, a
kind of Error and of TimeoutError. A closed connection answers every request
with Error code 5, and so does one made before a fork, in the child; one
whose exchange was broken (a time-out, a call cut short or cancelled, the
server closing) answers every later request with Error code 13 and sends
nothing. A status reply that ends "completed with errors" (codes 210 and
211) raises Error with the states that did come as its statuses. Node
texts are str (sent as UTF-8) or bytes; node names come back as str, with
bytes that are not UTF-8 kept as surrogate escapes, so that a name passed
back reaches the server as it came.

A call waits for its answer, but Ctrl-C cuts it short (so does any exception
a signal handler raises), which ends the connection; a handler that returns
lets the call go on. A connection carries one request at a time: threads
sharing one wait for each other.
"""
from __future__ import annotations

import ctypes
import enum
import numbers
import os
import threading
import time
import warnings
import weakref
from typing import Any, Callable, Optional, Tuple, TypeVar, Union

__all__ = ["Connection", "Error", "Power", "Timeout", "connect", "__version__"]

# The package's one statement of its version (pyproject.toml reads it here).
__version__ = "1.3.0"


def _load() -> ctypes.CDLL:
    name = os.environ.get("KELVARON_LIBRARY") or "libkelvaron.so.1"
    try:
        lib = ctypes.CDLL(name, use_errno=True)
    except OSError as e:
        raise ImportError(f"kelvaron: cannot load {name}: {e}", name=__name__) from e
    handle, text = ctypes.c_void_p, ctypes.c_char_p
    c_int, out = ctypes.c_int, ctypes.POINTER
    prototypes = {
        "kl_connect_start": (c_int, [text, handle, out(handle), c_int, c_int]),
        "kl_set_timeout": (c_int, [handle, c_int]),
        "kl_set_reply_limit": (c_int, [handle, ctypes.c_size_t]),
        "kl_disconnect": (None, [handle]),
        "kl_disconnect_start": (c_int, [handle]),
        "kl_strerror": (handle, [c_int, text, c_int]),
        "kl_node_status_start": (c_int, [handle, text, out(c_int)]),
        "kl_node_on_start": (c_int, [handle, text]),
        "kl_node_off_start": (c_int, [handle, text]),
        "kl_node_cycle_start": (c_int, [handle, text]),
        "kl_node_iterator_create_start": (c_int, [handle, out(handle)]),
        "kl_node_status_iterator_create_start": (c_int, [handle, text, out(handle)]),
        "kl_node_iterator_destroy": (None, [handle]),
        "kl_node_next": (text, [handle]),
        "kl_node_next_status": (text, [handle, out(c_int)]),
        "kl_step": (c_int, [handle, c_int, out(c_int)]),
        "kl_socket": (c_int, [handle]),
        "kl_time_left": (c_int, [handle]),
    }
    for function, (result, arguments) in prototypes.items():
        try:
            f = getattr(lib, function)
        except AttributeError as e:
            raise ImportError(f"kelvaron: {name} has no {function} (libkelvaron 1.3.0 or later needed)",
                              name=__name__) from e
        f.restype, f.argtypes = result, arguments
    return lib


_lib = _load()
_SYSTEM, _CONNECT_FAILED, _HANDLE, _TIMEOUT, _IN_PROGRESS, _CLOSED = 1, 3, 5, 9, 11, 13
_PARTIAL = (210, 211)  # a reply "completed with errors"
_WANT_READ, _WANT_NEW_SOCKET = 1, 4
_SIZE_MAX = 2**(8 * ctypes.sizeof(ctypes.c_size_t)) - 1
# The library's reply limit of a new handle, in bytes.
_DEFAULT_REPLY_LIMIT = 268435456
# The longest a blocking call waits in one step: a signal that the system
# hands to another thread must not delay a KeyboardInterrupt (or a close()
# from another thread) by more than this.
_SLICE_MS = 50
_INT_MAX = 2**31 - 1

Node = Union[str, bytes]


class Power(enum.IntEnum):
    """The power state of a node, as status() reports it."""

    UNKNOWN = 0  # the reply holds neither the node's on nor its off line
    OFF = 1
    ON = 2


_POWER = tuple(Power)


class Error(Exception):
    """A failure of libkelvaron or of the server: code is the result code,
    str() kl_strerror's message for it; errno is the system's error number
    for a failed read or write (code 1) or connect (code 3), else None.
    statuses is what a status reply that ended "completed with errors"
    (codes 210 and 211) gave, name to state as statuses() gives them; None
    for every other failure."""

    code: int
    errno: Optional[int]
    statuses: Optional[dict[str, Power]]

    def __init__(self, code: int, message: Optional[str] = None, errno: Optional[int] = None,
                 statuses: Optional[dict[str, Power]] = None) -> None:
        if message is None:
            message = _message(code)
        super().__init__(code, message)
        self.code = code
        self.errno = errno
        self.statuses = statuses

    def __str__(self) -> str:
        return str(self.args[1])

    def __reduce__(self) -> tuple[type[Error], tuple[int, str, Optional[int], Optional[dict[str, Power]]]]:
        return type(self), (self.code, str(self), self.errno, self.statuses)


# OSError's errno is typed int, though None when it has no number, as here.
class Timeout(Error, TimeoutError):  # type: ignore[misc]
    """A request, or connecting, took longer than the connection's limit
    (result code 9). The connection refuses every later request."""


def _message(code: int) -> str:
    # Called right after the failed call: ctypes hands the errno saved then
    # back to kl_strerror, which needs it for code 1.
    buf = ctypes.create_string_buffer(256)
    _lib.kl_strerror(code, buf, len(buf))
    return buf.value.decode("utf-8", "replace") or f"result code {code}"


def _error(code: int, server: Optional[Node] = None) -> Error:
    """The exception for result code of the call just made (its errno is
    still ctypes' saved one); server is the server text of a connect."""
    if code == _TIMEOUT:
        return Timeout(code)
    if code not in (_SYSTEM, _CONNECT_FAILED):
        return Error(code)
    number = ctypes.get_errno()
    message = _message(code)
    if code == _CONNECT_FAILED:
        if number:
            message += f": {os.strerror(number)}"
        text = "localhost" if server is None else server
        message += f" ({text.decode('utf-8', 'replace') if isinstance(text, bytes) else text})"
    return Error(code, message, number or None)


def _text(value: Node, what: str) -> bytes:
    if isinstance(value, str):
        data = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, bytes):
        data = value
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in data:
        raise ValueError(f"{what} holds a NUL byte")
    return data


def _reply_limit(size: int) -> int:
    """A reply limit in bytes as the library takes it: 0 for none, and any
    size beyond what a size_t holds is no practical limit either."""
    if isinstance(size, bool) or not isinstance(size, numbers.Integral):
        raise TypeError(f"reply_limit must be a number of bytes, not {type(size).__name__}")
    if size < 0:
        raise ValueError(f"reply_limit must be 0 (no limit) or more bytes: {size!r}")
    return min(int(size), _SIZE_MAX)


def _seconds(value: float, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{what} must be a number of seconds, not {type(value).__name__}")
    if not value > 0 or value == float("inf"):
        raise ValueError(f"{what} must be a finite number of seconds above 0: {value!r}")
    return float(value)


def _milliseconds(seconds: Optional[float]) -> int:
    if seconds is None:
        return 0
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(seconds).__name__}")
    if not seconds > 0:
        raise ValueError(f"timeout must be more than 0 seconds, or None for no limit: {seconds!r}")
    if seconds * 1000 > _INT_MAX:
        raise ValueError(f"timeout must be at most {_INT_MAX // 1000} seconds: {seconds!r}")
    return max(1, round(seconds * 1000))


# A request: start(handle) begins it on a handle (the library's start call);
# once it has ended with KL_OK, finish() gives its value; failed(r) is the
# Error for its failure r (which takes what a partial answer left). Blocking
# and asynchronous connections drive the same requests.
Start = Callable[[int], Any]  # gives the start call's result, an int
T = TypeVar("T")
Request = Tuple[Start, Callable[[], T], Callable[[int], Error]]


def _switch(start: Callable[[int, bytes], int], node: Node) -> Request[None]:
    arg = _text(node, "node")
    return (lambda handle: start(handle, arg)), _nothing, _error


def _nothing() -> None:
    return None


def _status(node: Node, state: ctypes.c_int) -> Request[Power]:
    arg, place = _text(node, "node"), ctypes.byref(state)
    return ((lambda handle: _lib.kl_node_status_start(handle, arg, place)), (lambda: _POWER[state.value]),
            _error)


def _names(iterator: ctypes.c_void_p) -> list[str]:
    try:
        names = []
        next_name = _lib.kl_node_next
        while (name := next_name(iterator)) is not None:
            names.append(name.decode("utf-8", "surrogateescape"))
        return names
    finally:
        _lib.kl_node_iterator_destroy(iterator)


def _nodes() -> Request[list[str]]:
    iterator = ctypes.c_void_p()
    place = ctypes.byref(iterator)
    return (lambda handle: _lib.kl_node_iterator_create_start(handle, place)), (lambda: _names(iterator)), _error


def _states(iterator: ctypes.c_void_p) -> dict[str, Power]:
    try:
        states = {}
        state = ctypes.c_int()
        place = ctypes.byref(state)
        next_status = _lib.kl_node_next_status
        while (name := next_status(iterator, place)) is not None:
            states[name.decode("utf-8", "surrogateescape")] = _POWER[state.value]
        return states
    finally:
        _lib.kl_node_iterator_destroy(iterator)


def _statuses(nodes: Node) -> Request[dict[str, Power]]:
    arg, iterator = _text(nodes, "nodes"), ctypes.c_void_p()
    place = ctypes.byref(iterator)

    def failed(r: int) -> Error:
        e = _error(r)
        if iterator.value is not None:  # stored by a reply "completed with errors"
            e.statuses = _states(iterator)
        return e

    return ((lambda handle: _lib.kl_node_status_iterator_create_start(handle, arg, place)),
            (lambda: _states(iterator)), failed)


def _connect_start(server: Optional[Node], ipv6: bool, ms: int, limit: int) -> tuple[int, Optional[int]]:
    """kl_connect_start, and the reply limit set on the new handle before
    the greeting is read: the result, and the handle (None when refused)."""
    handle = ctypes.c_void_p()
    r = _lib.kl_connect_start(None if server is None else _text(server, "server"), None,
                              ctypes.byref(handle), 1 if ipv6 else 0, ms)
    if r != _IN_PROGRESS:
        return r, None
    _lib.kl_set_reply_limit(handle.value, limit)
    return r, handle.value


def _hang_up(handle: int) -> None:
    """Sends "quit" without waiting for its answer, closes and frees."""
    if _lib.kl_disconnect_start(handle) == _IN_PROGRESS:
        _lib.kl_step(handle, 0, None)  # what the socket takes now
    _lib.kl_disconnect(handle)


class _Wait:
    """The rules of wait_for, for both kinds of connection: each poll's
    answer goes to take() (its Error to take_failure()), which says how long
    to sleep before the next poll, or None when the wait is over (result()
    then gives its result)."""

    def __init__(self, state: Power, timeout: float, interval: float) -> None:
        if state not in (Power.ON, Power.OFF):
            raise ValueError(f"state must be Power.ON or Power.OFF: {state!r}")
        self.state = state
        self.interval = _seconds(interval, "interval")
        self.deadline = time.monotonic() + _seconds(timeout, "timeout")
        self.reached: dict[str, bool] = {}

    def take(self, states: dict[str, Power], failure: Optional[Error] = None) -> Optional[float]:
        """A poll's answer (failure: the Error of a partial one)."""
        for name, state in states.items():
            self.reached[name] = self.reached.get(name, False) or state == self.state
        if failure is None and all(self.reached.values()):
            return None
        left = self.deadline - time.monotonic()
        if left <= 0:
            if failure is not None:
                # Nodes may be missing from the answer: never a silent success.
                raise failure
            return None
        return min(self.interval, left)

    def take_failure(self, e: Error) -> Optional[float]:
        """A poll's Error: raised again unless the reply was partial."""
        if e.statuses is None:
            raise e
        return self.take(e.statuses, e)

    def result(self) -> dict[str, bool]:
        return self.reached


class _Session:
    """What blocking and asynchronous connections share: the handle, and
    what becomes of it in a child after fork and when collected unclosed."""

    _kind = "Connection"

    def __init__(self, server: Optional[Node], ms: int, limit: int) -> None:
        self._handle: Optional[int] = None
        self._inherited: Optional[int] = None  # the handle, in a child after fork
        self._broken = False  # a call was cut short mid-exchange, which ended the handle
        self._closing = False  # close() was called
        self._server = server
        self._ms = ms
        self._limit = limit

    def __del__(self) -> None:
        # Never waits for the server: the collector may run this anywhere.
        handle = getattr(self, "_handle", None)
        if handle is not None:
            warnings.warn(f"unclosed {self!r}", ResourceWarning, source=self)
            _hang_up(handle)
        inherited = getattr(self, "_inherited", None)
        if inherited is not None:
            _lib.kl_disconnect(inherited)  # sends nothing in another process

    def __repr__(self) -> str:
        server = "localhost" if self._server is None else self._server
        return f"<kelvaron.{self._kind} {server!r} {'closed' if self._handle is None else 'open'}>"

    def _settle(self, handle: int, r: int, server: Optional[Node]) -> None:
        """The end of connecting on handle (r its last result): the handle
        becomes this connection's on success; else it is freed, and the
        Error for r raised unless an exception is on its way already."""
        if r == _IN_PROGRESS or r:
            e = None if r == _IN_PROGRESS else _error(r, server)  # errno first
            _lib.kl_disconnect(handle)
            if e is not None:
                raise e
            return
        self._handle = handle
        _live.add(self)

    def _inherit(self) -> None:
        # In the child after fork: every call refuses as closed, and closing
        # frees the handle without a word to the server.
        if self._handle is not None:
            self._inherited, self._handle = self._handle, None

    @property
    def timeout(self) -> Optional[float]:
        """The limit in seconds for each later request and for close(), or
        None for none (kept to the millisecond)."""
        return self._ms / 1000 if self._ms else None

    @timeout.setter
    def timeout(self, seconds: Optional[float]) -> None:
        ms = _milliseconds(seconds)
        r = self._set_limit(ms)
        if r:
            raise _error(r)
        self._ms = ms

    def _set_limit(self, ms: int) -> int:
        return int(_lib.kl_set_timeout(self._handle, ms))

    @property
    def reply_limit(self) -> int:
        """The most bytes one response may have, its prompt included, or 0
        for no limit: 268435456 (256 MiB) unless connect() or this property
        said otherwise. A response over it raises Error code 10 and ends the
        connection. Any number of bytes is taken as meant: one beyond what
        memory can hold is no practical limit."""
        return self._limit

    @reply_limit.setter
    def reply_limit(self, size: int) -> None:
        limit = _reply_limit(size)
        r = self._set_reply_limit(limit)
        if r:
            raise _error(r)
        self._limit = size

    def _set_reply_limit(self, limit: int) -> int:
        return int(_lib.kl_set_reply_limit(self._handle, limit))

    def _refusal(self) -> Error:
        """The Error of a call on no handle: closed (code 5), or ended by an
        earlier call cut short (code 13)."""
        return Error(_CLOSED if self._broken and not self._closing else _HANDLE)


class Connection(_Session):
    """One connection to the server; made by connect(), ended by close() (or
    by leaving a with block).

    A call waits for its answer; Ctrl-C (KeyboardInterrupt) or any exception
    that a signal handler raises cuts it short within a fraction of a second
    and ends the connection, while a handler that returns lets the call go
    on. close() from another thread, or from a signal handler, ends a call
    in progress, which raises Error code 5."""

    def __init__(self, server: Optional[Node] = None, *, ipv6: bool = False,
                 timeout: Optional[float] = None, reply_limit: int = _DEFAULT_REPLY_LIMIT) -> None:
        super().__init__(server, _milliseconds(timeout), reply_limit)
        limit = _reply_limit(reply_limit)
        self._lock = threading.Lock()
        self._caller: Optional[int] = None  # the thread in a call
        self._state = ctypes.c_int()
        r, handle = _connect_start(server, ipv6, self._ms, limit)
        if handle is None:
            raise _error(r, server)
        try:
            r = _drive(handle, _IN_PROGRESS)
        finally:
            self._settle(handle, r, server)

    def __enter__(self) -> Connection:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def close(self) -> None:
        """Says "quit" to the server (waiting at most the limit, or 5 seconds
        without one) and closes the connection; a call in progress in
        another thread is cut short first. Again does nothing. In a child
        process, a connection made before the fork is closed without a word
        to the server, whose session goes on in the parent."""
        self._closing = True
        if self._caller == threading.get_ident():
            # A signal handler, inside this thread's own call: the call
            # ends the connection on its way out.
            return
        with self._lock:
            handles = (self._handle, self._inherited)
            self._handle = self._inherited = None
        for handle in handles:
            if handle is not None:
                _lib.kl_disconnect(handle)

    def _inherit(self) -> None:
        # A thread of the parent may have held the lock at the fork.
        self._lock = threading.Lock()
        super()._inherit()

    def _set_limit(self, ms: int) -> int:
        with self._lock:
            return super()._set_limit(ms)

    def _set_reply_limit(self, limit: int) -> int:
        with self._lock:
            return super()._set_reply_limit(limit)

    def _run(self, request: Request[T]) -> T:
        start, finish, failed = request
        with self._lock:
            handle = self._handle
            if handle is None or self._closing:
                raise self._refusal()
            self._caller = threading.get_ident()
            try:
                r = _drive(handle, start(handle), self)
            except BaseException:
                # Cut short mid-exchange: the connection cannot go on.
                self._handle = None
                self._broken = True
                _lib.kl_disconnect(handle)
                raise
            finally:
                self._caller = None
                if self._closing and self._handle is not None:
                    # close() came during the call: it ends here.
                    self._handle = None
                    _lib.kl_disconnect(handle)
            if r:
                raise failed(r)
            return finish()

    def status(self, node: Node) -> Power:
        """The power state of node (a name or a node list the server takes);
        UNKNOWN when the reply has no status line repeating node exactly."""
        return self._run(_status(node, self._state))

    def on(self, node: Node) -> None:
        """Switches node on."""
        self._run(_switch(_lib.kl_node_on_start, node))

    def off(self, node: Node) -> None:
        """Switches node off."""
        self._run(_switch(_lib.kl_node_off_start, node))

    def cycle(self, node: Node) -> None:
        """Power-cycles node."""
        self._run(_switch(_lib.kl_node_cycle_start, node))

    def nodes(self) -> list[str]:
        """The names of all the server's nodes, in the server's order."""
        return self._run(_nodes())

    def statuses(self, nodes: Node) -> dict[str, Power]:
        """The power state of each node of nodes (a name, a list or a range),
        in one request: the server's per-node lines in the order received,
        name to state (UNKNOWN for a word other than on and off)."""
        return self._run(_statuses(nodes))

    def wait_for(self, nodes: Node, state: Power, timeout: float, interval: float = 1.0) -> dict[str, bool]:
        """Waits until each node of nodes (a name, a list or a range) has
        reported state (Power.ON or Power.OFF), or timeout seconds have
        passed: asks statuses(nodes) at once and then every interval
        seconds, one request each time whatever the number of nodes, and a
        last time at the deadline. Gives each node of the answers, in the
        server's order, with whether it reported state at some poll. A
        reply "completed with errors" counts for the nodes it names, but the
        wait goes on while the answers are partial, and raises its Error
        when the deadline comes with one; other failures raise at once."""
        wait = _Wait(state, timeout, interval)
        while True:
            try:
                delay = wait.take(self.statuses(nodes))
            except Error as e:
                delay = wait.take_failure(e)
            if delay is None:
                return wait.result()
            time.sleep(delay)


def _drive(handle: int, r: int, owner: Optional[Connection] = None) -> int:
    """Steps the request under way (r is its start's result) to its end, in
    short waits; raises Error code 5 once owner is being closed."""
    step = _lib.kl_step
    while r == _IN_PROGRESS:
        if owner is not None and owner._closing:
            raise Error(_HANDLE)
        r = step(handle, _SLICE_MS, None)
    return r


_live: weakref.WeakSet[_Session] = weakref.WeakSet()


def _after_fork_in_child() -> None:
    for c in list(_live):
        c._inherit()


os.register_at_fork(after_in_child=_after_fork_in_child)


def connect(server: Optional[Node] = None, *, ipv6: bool = False,
            timeout: Optional[float] = None, reply_limit: int = _DEFAULT_REPLY_LIMIT) -> Connection:
    """Connects to the server: "host", "host:port" or "[address]:port"
    (default "localhost", port 10101), looked up as IPv6 only when ipv6 is
    true. timeout, in seconds, bounds each connection attempt and the
    greeting, and is kept as the connection's timeout; None means no limit.
    reply_limit, in bytes (0 for none), is the most one response may have,
    the greeting's included, and is kept as the connection's reply_limit."""
    return Connection(server, ipv6=ipv6, timeout=timeout, reply_limit=reply_limit)

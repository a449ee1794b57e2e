"""Client of the kelvaron power-control server, over the C library libkelvaron.

    import kelvaron
    with kelvaron.connect("ctl1:10101", timeout=5) as c:
        c.on("node03")
        for node in c.nodes():
            print(node, c.status(node).name)

The library is libkelvaron.so.1, found by the system's library search
(LD_LIBRARY_PATH honoured), or the file that the environment variable
KELVARON_LIBRARY names; importing fails with ImportError when it cannot be
loaded.

Every failure of the library or the server raises Error, whose code is the
library's result code and whose text is kl_strerror's message (for a failed
connect followed by the system's reason and the server text, as in "connect
failed: Connection refused (127.0.0.1:10101)"); a time-out raises Timeout, a
kind of Error and of TimeoutError. A closed connection answers every request
with Error code 5, and so does one made before a fork, in the child. Node texts are str (sent as UTF-8) or bytes; node names
come back as str, with bytes that are not UTF-8 kept as surrogate escapes, so
that a name passed back reaches the server as it came. A connection carries
one request at a time: threads sharing one wait for each other.
"""
from __future__ import annotations

import ctypes
import enum
import numbers
import os
import threading
import warnings
import weakref
from typing import Callable, Optional, Union

__all__ = ["Connection", "Error", "Power", "Timeout", "connect", "__version__"]

# The package's one statement of its version (pyproject.toml reads it here).
__version__ = "1.1.0"


def _load() -> ctypes.CDLL:
    name = os.environ.get("KELVARON_LIBRARY") or "libkelvaron.so.1"
    try:
        lib = ctypes.CDLL(name, use_errno=True)
    except OSError as e:
        raise ImportError(f"kelvaron: cannot load {name}: {e}", name=__name__) from e
    handle, text = ctypes.c_void_p, ctypes.c_char_p
    c_int, out = ctypes.c_int, ctypes.POINTER
    prototypes = {
        "kl_connect_timeout": (c_int, [text, handle, out(handle), c_int, c_int]),
        "kl_set_timeout": (c_int, [handle, c_int]),
        "kl_disconnect": (None, [handle]),
        "kl_strerror": (handle, [c_int, text, c_int]),
        "kl_node_status": (c_int, [handle, text, out(c_int)]),
        "kl_node_on": (c_int, [handle, text]),
        "kl_node_off": (c_int, [handle, text]),
        "kl_node_cycle": (c_int, [handle, text]),
        "kl_node_iterator_create": (c_int, [handle, out(handle)]),
        "kl_node_iterator_destroy": (None, [handle]),
        "kl_node_next": (text, [handle]),
    }
    for function, (result, arguments) in prototypes.items():
        try:
            f = getattr(lib, function)
        except AttributeError as e:
            raise ImportError(f"kelvaron: {name} has no {function}", name=__name__) from e
        f.restype, f.argtypes = result, arguments
    return lib


_lib = _load()
_SYSTEM, _CONNECT_FAILED, _HANDLE, _TIMEOUT = 1, 3, 5, 9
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
    for a failed read or write (code 1) or connect (code 3), else None."""

    code: int
    errno: Optional[int]

    def __init__(self, code: int, message: Optional[str] = None, errno: Optional[int] = None) -> None:
        if message is None:
            message = _message(code)
        super().__init__(code, message)
        self.code = code
        self.errno = errno

    def __str__(self) -> str:
        return str(self.args[1])

    def __reduce__(self) -> tuple[type[Error], tuple[int, str, Optional[int]]]:
        return type(self), (self.code, str(self), self.errno)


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


class Connection:
    """One connection to the server; made by connect(), ended by close() (or
    by leaving a with block)."""

    def __init__(self, server: Optional[Node] = None, *, ipv6: bool = False,
                 timeout: Optional[float] = None) -> None:
        self._handle: Optional[int] = None
        self._inherited: Optional[int] = None  # the handle, in a child after fork
        self._lock = threading.Lock()
        self._state = ctypes.c_int()
        self._state_ref = ctypes.byref(self._state)
        self._server = server
        self._ms = _milliseconds(timeout)
        handle = ctypes.c_void_p()
        r = _lib.kl_connect_timeout(None if server is None else _text(server, "server"), None,
                                    ctypes.byref(handle), 1 if ipv6 else 0, self._ms)
        if r:
            raise _error(r, server)
        self._handle = handle.value
        _live.add(self)

    def __enter__(self) -> Connection:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        # Never waits for the server: the collector may run this anywhere.
        if getattr(self, "_handle", None) is not None:
            warnings.warn(f"unclosed {self!r}", ResourceWarning, source=self)
            _lib.kl_set_timeout(self._handle, 1)
        self.close()

    def __repr__(self) -> str:
        server = "localhost" if self._server is None else self._server
        return f"<kelvaron.Connection {server!r} {'closed' if self._handle is None else 'open'}>"

    def close(self) -> None:
        """Says "quit" to the server (waiting at most the limit, or 5 seconds
        without one) and closes the connection. Again does nothing. In a
        child process, a connection made before the fork is closed there
        without a word to the server, whose session goes on in the parent."""
        with self._lock:
            handles = (self._handle, self._inherited)
            self._handle = self._inherited = None
        for handle in handles:
            if handle is not None:
                _lib.kl_disconnect(handle)

    def _inherit(self) -> None:
        # In the child after fork: every call refuses as closed, and the lock
        # is new, since a thread of the parent may have held the old one.
        self._lock = threading.Lock()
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
        with self._lock:
            r = _lib.kl_set_timeout(self._handle, ms)
        if r:
            raise _error(r)
        self._ms = ms

    def status(self, node: Node) -> Power:
        """The power state of node (a name or a node list the server takes);
        UNKNOWN when the reply has no status line repeating node exactly."""
        arg = _text(node, "node")
        with self._lock:
            r = _lib.kl_node_status(self._handle, arg, self._state_ref)
            state = self._state.value
        if r:
            raise _error(r)
        return _POWER[state]

    def on(self, node: Node) -> None:
        """Switches node on."""
        self._switch(_lib.kl_node_on, node)

    def off(self, node: Node) -> None:
        """Switches node off."""
        self._switch(_lib.kl_node_off, node)

    def cycle(self, node: Node) -> None:
        """Power-cycles node."""
        self._switch(_lib.kl_node_cycle, node)

    def _switch(self, request: Callable[[Optional[int], bytes], int], node: Node) -> None:
        arg = _text(node, "node")
        with self._lock:
            r = request(self._handle, arg)
        if r:
            raise _error(r)

    def nodes(self) -> list[str]:
        """The names of all the server's nodes, in the server's order."""
        iterator = ctypes.c_void_p()
        with self._lock:
            r = _lib.kl_node_iterator_create(self._handle, ctypes.byref(iterator))
        if r:
            raise _error(r)
        try:
            names = []
            next_name = _lib.kl_node_next
            while (name := next_name(iterator)) is not None:
                names.append(name.decode("utf-8", "surrogateescape"))
            return names
        finally:
            _lib.kl_node_iterator_destroy(iterator)


_live: weakref.WeakSet[Connection] = weakref.WeakSet()


def _after_fork_in_child() -> None:
    for c in list(_live):
        c._inherit()


os.register_at_fork(after_in_child=_after_fork_in_child)


def connect(server: Optional[Node] = None, *, ipv6: bool = False,
            timeout: Optional[float] = None) -> Connection:
    """Connects to the server: "host", "host:port" or "[address]:port"
    (default "localhost", port 10101), looked up as IPv6 only when ipv6 is
    true. timeout, in seconds, bounds each connection attempt and the
    greeting, and is kept as the connection's timeout; None means no limit."""
    return Connection(server, ipv6=ipv6, timeout=timeout)

# SPDX-License-Identifier: MIT
"""The binding against stand-in servers on loopback, with the library of the
build (KELVARON_LIBRARY)."""
import errno
import gc
import os
import pickle
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import kelvaron
from standin import STALL, StandIn, cluster, response


def test_every_request_and_what_it_sends(server, nodes):
    with kelvaron.connect(server.address) as c:
        assert c.nodes() == ["node01", "node02", "node03"]
        assert c.status("node02") is kelvaron.Power.ON
        assert c.status(b"node01") is kelvaron.Power.OFF
        assert c.on("node01") is None
        assert c.status("node01") == 2
        c.off(b"node02")
        c.cycle("node03")
        assert nodes == {b"node01": True, b"node02": False, b"node03": True}
    assert server.received == [
        b"exprange\r\n", b"nodes\r\n", b"status node02\r\n", b"status node01\r\n",
        b"on node01\r\n", b"status node01\r\n", b"off node02\r\n", b"cycle node03\r\n",
        b"quit\r\n"]


def test_status_without_a_matching_line_is_unknown(server):
    server.answer = lambda command: response("303 Node01: on", "103 query complete")
    with kelvaron.connect(server.address) as c:
        assert c.status("node01") is kelvaron.Power.UNKNOWN


@pytest.mark.parametrize("request_", ["status", "on", "off", "cycle"])
def test_a_server_error_code_raises_error_with_its_message(server, request_):
    with kelvaron.connect(server.address) as c:
        with pytest.raises(kelvaron.Error) as e:
            getattr(c, request_)("node99")
        assert (e.type, e.value.code, str(e.value)) == (kelvaron.Error, 209, "server: no such nodes")
        assert c.status("node01") is kelvaron.Power.OFF  # the connection goes on


def test_a_failed_nodes_request_raises_error(server):
    server.answer = lambda command: response("204 internal error")
    with pytest.raises(kelvaron.Error) as e:
        kelvaron.connect(server.address)  # "exprange" fails
    assert (e.value.code, str(e.value)) == (204, "server: internal error")


@pytest.mark.parametrize("address, ipv6, code, message, number", [
    ("127.0.0.1:{free}", False, 3, "connect failed: Connection refused (127.0.0.1:{free})", errno.ECONNREFUSED),
    ("127.0.0.1:no-such-service", False, 2, "failed to get address info for server", None),
    ("127.0.0.1:{port}", True, 2, "failed to get address info for server", None),  # an IPv4 literal, IPv6 only
])
def test_connect_failures(server, address, ipv6, code, message, number):
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        free = unused.getsockname()[1]
        with pytest.raises(kelvaron.Error) as e:
            kelvaron.connect(address.format(port=server.port, free=free), ipv6=ipv6)
    assert (e.value.code, str(e.value), e.value.errno) == (code, message.format(free=free), number)


def test_ipv6_literal():
    try:
        s = StandIn(cluster({b"n1": True}), family=socket.AF_INET6)
    except OSError:
        pytest.skip("no IPv6 loopback here")
    with s, kelvaron.connect(s.address, ipv6=True) as c:
        assert c.status("n1") is kelvaron.Power.ON


def test_texts_utf8_bytes_and_undecodable_names(server, nodes):
    nodes[b"n\xc3\xb6de"] = True
    nodes[b"raw\xff"] = False
    with kelvaron.connect(server.address) as c:
        names = c.nodes()
        assert names[-2:] == ["nöde", "raw\udcff"]
        assert c.status("nöde") is kelvaron.Power.ON
        assert c.status(names[-1]) is kelvaron.Power.OFF  # a name goes back as it came
        assert c.status(b"raw\xff") is kelvaron.Power.OFF
    assert server.received[-4:-1] == [b"status n\xc3\xb6de\r\n", b"status raw\xff\r\n", b"status raw\xff\r\n"]


def test_unusable_node_texts_send_nothing(server):
    with kelvaron.connect(server.address) as c:
        for request in (c.status, c.on, c.off, c.cycle):
            for node in (None, 1, bytearray(b"node01"), ["node01"]):
                with pytest.raises(TypeError, match="node must be str or bytes"):
                    request(node)
            with pytest.raises(ValueError, match="NUL"):
                request("node01\0rest")  # would be cut at the NUL
            with pytest.raises(kelvaron.Error) as e:
                request("node01\r\nquit")
            assert (e.value.code, str(e.value)) == (6, "bad argument")
    assert server.received == [b"exprange\r\n", b"quit\r\n"]
    for bad in (1, bytearray(b"x")):
        with pytest.raises(TypeError, match="server must be str or bytes"):
            kelvaron.connect(bad)


def test_nodes_of_a_long_reply(server):
    names = [b"n%06d" % i for i in range(100_000)]
    reply = response(*(b"307 " + n for n in names), "103 query complete")
    server.answer = lambda command: reply
    with kelvaron.connect(server.address) as c:
        got = c.nodes()
    assert got == [n.decode() for n in names]


def test_close_is_final_and_harmless_again(server):
    c = kelvaron.connect(server.address)
    c.close()
    c.close()
    assert "closed" in repr(c)
    requests = [lambda: c.status("node01"), lambda: c.on("node01"), lambda: c.off("node01"),
                lambda: c.cycle("node01"), c.nodes]
    for request in requests:
        with pytest.raises(kelvaron.Error) as e:
            request()
        assert (e.value.code, str(e.value)) == (5, "bad server handle")
    with pytest.raises(kelvaron.Error) as e:
        c.timeout = 1
    assert e.value.code == 5
    assert server.received == [b"exprange\r\n", b"quit\r\n"]


def test_with_block_closes_also_when_it_raises(server):
    with pytest.raises(KeyError):
        with kelvaron.connect(server.address) as c:
            c.on("node01")
            raise KeyError("boom")
    with pytest.raises(kelvaron.Error) as e:
        c.status("node01")
    assert e.value.code == 5
    assert server.received[-1] == b"quit\r\n"


def test_an_unclosed_connection_warns_and_disconnects_when_collected(server):
    c = kelvaron.connect(server.address)
    with pytest.warns(ResourceWarning, match="unclosed"):
        del c
        gc.collect()
    assert server.wait_hangups(1)  # "quit" goes out, its answer is not awaited
    assert server.received == [b"exprange\r\n", b"quit\r\n"]


def test_collecting_an_unclosed_connection_never_waits_for_the_server(server):
    server.answer = lambda command: STALL if command == b"quit" else cluster({})(command)
    c = kelvaron.connect(server.address)
    start = time.monotonic()
    with pytest.warns(ResourceWarning, match="unclosed"):
        del c
        gc.collect()
    assert time.monotonic() - start < 1  # close() would wait 5 s
    assert server.wait_hangups(1)


def test_timeout_values(server):
    for seconds, kept in [(5, 5.0), (0.25, 0.25), (2147483, 2147483.0)]:
        with kelvaron.connect(server.address, timeout=seconds) as c:
            assert c.timeout == kept
    # Rounded up to a whole millisecond; set on a connection made without a
    # limit, since connecting within 1 ms can fail on a loaded machine.
    with kelvaron.connect(server.address) as c:
        c.timeout = 0.0001
        assert c.timeout == 0.001
    for bad, error in [(0, ValueError), (-1, ValueError), (float("nan"), ValueError),
                       (float("inf"), ValueError), (3e6, ValueError), ("5", TypeError), (True, TypeError)]:
        with pytest.raises(error):
            kelvaron.connect(server.address, timeout=bad)
    assert server.received.count(b"exprange\r\n") == 4  # the refused ones never connected


def test_timeout_property(server):
    with kelvaron.connect(server.address, timeout=0.5) as c:
        assert c.timeout == 0.5
        c.timeout = None
        assert c.timeout is None
        c.timeout = 2
        assert c.timeout == 2.0
        with pytest.raises(ValueError):
            c.timeout = -1
        assert c.timeout == 2.0
    with kelvaron.connect(server.address) as c:
        assert c.timeout is None


def test_a_stalled_request_times_out_and_ends_the_connection(server):
    server.answer = lambda command: STALL if command == b"status stall" else cluster({b"node01": True})(command)
    with kelvaron.connect(server.address) as c:
        c.timeout = 0.2
        start = time.monotonic()
        with pytest.raises(kelvaron.Timeout) as e:
            c.status("stall")
        assert time.monotonic() - start < 5
        assert isinstance(e.value, kelvaron.Error)
        assert (e.value.code, str(e.value)) == (9, "timed out")
        with pytest.raises(kelvaron.Error) as e:
            c.status("node01")
        assert (e.value.code, e.value.errno, str(e.value)) == (13, None, "connection closed after an earlier failure")
    assert server.wait_hangups(1)
    assert server.received == [b"exprange\r\n", b"status stall\r\n"]


def stalling(command):
    return STALL if command.startswith(b"status stall") else cluster({b"node01": True})(command)


@pytest.mark.parametrize("timeout", [None, 10])
@pytest.mark.parametrize("receiver", ["main", "other"])
def test_ctrl_c_cuts_a_stalled_call_short_and_ends_the_connection(server, timeout, receiver):
    # The system may hand the signal to any thread: Python runs the handler
    # in the main thread, whose call must notice it within a short wait.
    server.answer = stalling
    parked = threading.Event()
    bystander = threading.Thread(target=parked.wait)
    bystander.start()
    sent = []

    def interrupt():
        time.sleep(0.2)
        sent.append(time.monotonic())
        if receiver == "main":
            os.kill(os.getpid(), signal.SIGINT)
        else:
            signal.pthread_kill(bystander.ident, signal.SIGINT)

    try:
        with kelvaron.connect(server.address, timeout=timeout) as c:
            threading.Thread(target=interrupt).start()
            with pytest.raises(KeyboardInterrupt):
                c.status("stall")
            assert time.monotonic() - sent[0] < 0.2
            with pytest.raises(kelvaron.Error) as e:
                c.status("node01")  # never the stalled request's answer
            assert (e.value.code, str(e.value)) == (13, "connection closed after an earlier failure")
        with pytest.raises(kelvaron.Error) as e:
            c.status("node01")
        assert e.value.code == 5  # closed by the with block
    finally:
        parked.set()
        bystander.join()
    assert server.wait_hangups(1)
    assert server.received == [b"exprange\r\n", b"status stall\r\n"]


def test_ctrl_c_cuts_connecting_short():
    with StandIn(cluster({}), greeting=STALL) as s:
        timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
        start = time.monotonic()
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            kelvaron.connect(s.address, timeout=10)
        assert time.monotonic() - start < 0.4  # 0.2 s, then the signal
        timer.join()
        assert s.wait_hangups(1)


@pytest.mark.parametrize("timeout", [None, 10])
def test_a_signal_handler_that_returns_lets_calls_go_on(nodes, timeout):
    # As Python's own socket calls do: a handler firing every 2 ms, during
    # quick calls and during one whose answer takes 0.3 s.
    fired = []
    previous = signal.signal(signal.SIGALRM, lambda signum, frame: fired.append(signum))
    try:
        with StandIn(cluster(nodes)) as quick, StandIn(cluster(nodes), delay=0.3) as slow:
            with kelvaron.connect(quick.address, timeout=timeout) as c, \
                    kelvaron.connect(slow.address, timeout=timeout) as late:
                signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
                states = [c.status("node02") for _ in range(3000)]
                assert late.status("node01") is kelvaron.Power.OFF
                signal.setitimer(signal.ITIMER_REAL, 0)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert states == [kelvaron.Power.ON] * 3000
    assert len(fired) > 150


def test_close_from_another_thread_ends_a_stalled_call(server):
    server.answer = stalling
    c = kelvaron.connect(server.address)
    closed = []

    def close():
        time.sleep(0.2)
        closed.append(time.monotonic())
        c.close()
        closed.append(time.monotonic())

    closer = threading.Thread(target=close)
    closer.start()
    with pytest.raises(kelvaron.Error) as e:
        c.status("stall")
    ended = time.monotonic()
    closer.join()
    assert e.value.code == 5
    assert ended - closed[0] < 0.2 and closed[1] - closed[0] < 0.2
    assert "closed" in repr(c)
    assert server.wait_hangups(1)
    assert server.received == [b"exprange\r\n", b"status stall\r\n"]


def test_close_in_a_signal_handler_during_the_call_ends_it(server):
    server.answer = stalling
    c = kelvaron.connect(server.address)
    previous = signal.signal(signal.SIGALRM, lambda signum, frame: c.close())
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with pytest.raises(kelvaron.Error) as e:
            c.status("stall")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert e.value.code == 5 and "closed" in repr(c)
    c.close()
    assert server.wait_hangups(1)
    assert server.received == [b"exprange\r\n", b"status stall\r\n"]


def test_a_child_after_fork_never_uses_its_parents_connection(server):
    c = kelvaron.connect(server.address)
    collected = kelvaron.connect(server.address)
    assert c.status("node02") is kelvaron.Power.ON
    reading, writing = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: reports what it saw, then exits
        try:
            codes = []
            for request in (lambda: c.status("node02"), lambda: c.on("node01"), c.nodes):
                try:
                    request()
                    codes.append(0)
                except kelvaron.Error as e:
                    codes.append(e.code)
            c.close()
            del collected
            gc.collect()
            os.write(writing, repr(codes).encode())
        finally:
            os._exit(0)
    os.close(writing)
    with os.fdopen(reading) as report:
        assert report.read() == "[5, 5, 5]"
    assert os.waitpid(pid, 0)[1] == 0
    assert c.status("node02") is kelvaron.Power.ON
    c.close()
    collected.close()
    assert server.received == [b"exprange\r\n", b"exprange\r\n", b"status node02\r\n",
                               b"status node02\r\n", b"quit\r\n", b"quit\r\n"]


def test_statuses_of_a_range_in_one_request(server):
    replies = {
        b"status node[01-04]": response("303 node01: on", "303 node02: off", "303 node:03: on",
                                        "303 node04: unknown", "103 query complete"),
        b"status node01,node09": response("303 node01: on", "209 no such nodes"),
        b"status none": response("103 query complete"),
    }
    server.answer = lambda command: replies.get(command) or cluster({})(command)
    with kelvaron.connect(server.address) as c:
        states = c.statuses("node[01-04]")
        assert list(states.items()) == [("node01", kelvaron.Power.ON), ("node02", kelvaron.Power.OFF),
                                        ("node:03", kelvaron.Power.ON), ("node04", kelvaron.Power.UNKNOWN)]
        with pytest.raises(kelvaron.Error) as e:
            c.statuses(b"node01,node09")
        assert e.value.code == 209
        assert c.statuses("none") == {}
        with pytest.raises(TypeError, match="nodes must be str or bytes"):
            c.statuses(["node01"])
    assert server.received[1:-1] == [b"status node[01-04]\r\n", b"status node01,node09\r\n", b"status none\r\n"]


def test_connect_times_out_on_a_server_that_never_greets():
    with StandIn(cluster({}), greeting=STALL) as s:
        start = time.monotonic()
        with pytest.raises(kelvaron.Timeout):
            kelvaron.connect(s.address, timeout=0.2)
        assert time.monotonic() - start < 5


def test_threads_sharing_a_connection_take_turns(server, nodes):
    failures = []

    def ask(node, expected):
        for _ in range(200):
            state = c.status(node)
            if state != expected:
                failures.append((node, state))

    with kelvaron.connect(server.address) as c:
        threads = [threading.Thread(target=ask, args=(n, kelvaron.Power(2 if on else 1)))
                   for n, on in nodes.items() for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert failures == []


def test_error_values():
    e = kelvaron.Error(3)
    assert (e.code, str(e), e.args, e.errno) == (3, "connect failed", (3, "connect failed"), None)
    assert str(kelvaron.Error(212)) == "result code 212"  # no message in the library
    assert [str(kelvaron.Error(code)) for code in (10, 12, 13)] == [
        "response too large", "request in progress", "connection closed after an earlier failure"]
    assert issubclass(kelvaron.Timeout, kelvaron.Error) and issubclass(kelvaron.Error, Exception)
    t = kelvaron.Timeout(9)
    assert isinstance(t, TimeoutError) and (t.code, str(t), t.errno) == (9, "timed out", None)
    for value in (t, kelvaron.Error(1, "Connection reset by peer", errno.ECONNRESET)):
        copy = pickle.loads(pickle.dumps(value))
        assert (type(copy), copy.code, str(copy), copy.errno) == (type(value), value.code, str(value), value.errno)


def test_kelvaron_library_names_the_file_to_load():
    env = dict(os.environ, KELVARON_LIBRARY="/nonexistent/libkelvaron.so.1")
    run = subprocess.run([sys.executable, "-c", "import kelvaron"], env=env, capture_output=True, text=True)
    assert run.returncode != 0
    assert "ImportError: kelvaron: cannot load /nonexistent/libkelvaron.so.1" in run.stderr

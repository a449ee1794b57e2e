# SPDX-License-Identifier: MIT
"""kelvaron.aio against stand-in servers on loopback."""
import asyncio
import ctypes.util
import os
import socket
import subprocess
import sys
import time

import pytest

import kelvaron
import kelvaron.aio
from standin import STALL, StandIn, cluster, response


def run(coroutine):
    return asyncio.run(coroutine)


def threads() -> int:
    return len(os.listdir("/proc/self/task"))


def test_every_call_and_what_it_sends(server, nodes):
    statuses = response("303 node01: off", "303 node02: on", "103 query complete")

    async def session():
        async with await kelvaron.aio.connect(server.address, timeout=5) as c:
            assert c.timeout == 5.0
            assert await c.nodes() == ["node01", "node02", "node03"]
            assert await c.status("node02") is kelvaron.Power.ON
            assert await c.on(b"node01") is None
            await c.off("node02")
            await c.cycle("node03")
            with pytest.raises(kelvaron.Error) as e:
                await c.on("node99")
            assert (e.value.code, str(e.value)) == (209, "server: no such nodes")
            server.answer = lambda command: statuses if command.startswith(b"status node[") else answer(command)
            assert await c.statuses("node[01-02]") == {"node01": kelvaron.Power.OFF, "node02": kelvaron.Power.ON}
            c.timeout = None
            assert c.timeout is None
        await c.close()  # again: nothing
        with pytest.raises(kelvaron.Error) as e:
            await c.status("node01")
        assert e.value.code == 5

    answer = server.answer
    run(session())
    assert nodes == {b"node01": True, b"node02": False, b"node03": True}
    assert server.wait_hangups(1)  # close() sends "quit" without awaiting its answer
    assert server.received == [
        b"exprange\r\n", b"nodes\r\n", b"status node02\r\n", b"on node01\r\n", b"off node02\r\n",
        b"cycle node03\r\n", b"on node99\r\n", b"status node[01-02]\r\n", b"quit\r\n"]


def test_calls_on_one_connection_take_turns_in_order(server):
    async def session():
        async with await kelvaron.aio.connect(server.address) as c:
            return await asyncio.gather(c.on("node01"), c.status("node01"), c.off("node01"),
                                        c.status("node01"), c.nodes())

    assert run(session()) == [None, kelvaron.Power.ON, None, kelvaron.Power.OFF, ["node01", "node02", "node03"]]
    assert server.wait_hangups(1)
    assert server.received[1:-1] == [b"on node01\r\n", b"status node01\r\n", b"off node01\r\n",
                                     b"status node01\r\n", b"nodes\r\n"]


def test_connections_run_at_the_same_time_without_threads():
    # 100 connections of 100 calls each, every answer 10 ms late: one after
    # the other they would take 100 s; the loop takes them all at once.
    with StandIn(cluster({b"n1": True}), delay=0.01) as s:
        async def calls(c):
            for _ in range(100):
                assert await c.status("n1") is kelvaron.Power.ON

        async def session():
            connections = [await kelvaron.aio.connect(s.address) for _ in range(100)]
            before = threads()
            start = time.monotonic()
            await asyncio.gather(*(calls(c) for c in connections))
            elapsed = time.monotonic() - start
            assert threads() == before
            for c in connections:
                await c.close()
            return elapsed

        assert run(session()) < 20


def test_the_loop_runs_on_during_a_stalled_call(server):
    server.answer = lambda command: STALL if command == b"status stall" else cluster({})(command)

    async def session():
        beats = 0

        async def heartbeat():
            nonlocal beats
            while True:
                await asyncio.sleep(0.01)
                beats += 1

        beating = asyncio.ensure_future(heartbeat())
        c = await kelvaron.aio.connect(server.address, timeout=0.5)
        with pytest.raises(kelvaron.Timeout):
            await c.status("stall")
        beating.cancel()
        await c.close()
        return beats

    assert run(session()) >= 20


# Where an exchange is cut: waiting for the greeting, inside it, waiting for
# the answer to "exprange" (all while connecting), for the first byte of an
# answer, inside a line, inside the prompt; by task.cancel(), asyncio.wait_for
# and asyncio.timeout.
CUTS = {
    "greeting": {"greeting": STALL},
    "in the greeting": {"greeting": b"101 ready\r\n"},
    "exprange": {b"exprange": STALL},
    "answer": {b"status node01": STALL},
    "line": {b"status node01": b"303 node01: o"},
    "prompt": {b"status node01": response("303 node01: on", "103 done")[:-3]},
}


@pytest.mark.parametrize("cut", ["task.cancel", "wait_for", "timeout"])
@pytest.mark.parametrize("where", CUTS)
def test_a_cancelled_call_ends_the_connection(where, cut):
    script = CUTS[where]
    answer = cluster({b"node01": True})
    connecting = where in ("greeting", "in the greeting", "exprange")
    with StandIn(lambda command: script.get(command) or answer(command),
                 greeting=script.get("greeting", response("101 ready"))) as s:
        async def cancelled(call):
            if cut == "wait_for":
                with pytest.raises(asyncio.TimeoutError):
                    await asyncio.wait_for(call, 0.2)
            elif cut == "timeout":
                with pytest.raises(TimeoutError):
                    async with asyncio.timeout(0.2):
                        await call
            else:
                task = asyncio.ensure_future(call)
                await asyncio.sleep(0.2)
                task.cancel()
                with pytest.raises(asyncio.CancelledError):
                    await task

        async def session():
            if connecting:
                await cancelled(kelvaron.aio.connect(s.address))
                assert s.wait_hangups(1)
                return
            c = await kelvaron.aio.connect(s.address)
            await cancelled(c.status("node01"))
            for call in (c.status("node01"), c.on("node01"), c.nodes()):
                with pytest.raises(kelvaron.Error) as e:
                    await call
                assert (e.value.code, str(e.value)) == (13, "connection closed after an earlier failure")
            assert s.wait_hangups(1)  # the socket is closed
            await c.close()
            with pytest.raises(kelvaron.Error) as e:
                await c.status("node01")
            assert e.value.code == 5

        run(session())
        sent = [b"exprange\r\n", b"status node01\r\n"]
        assert s.received == sent[:{"greeting": 0, "in the greeting": 0, "exprange": 1}.get(where, 2)]


def test_a_call_cancelled_before_its_turn_leaves_the_connection(nodes):
    with StandIn(cluster(nodes), delay=0.2) as s:
        async def session():
            async with await kelvaron.aio.connect(s.address) as c:
                first = asyncio.ensure_future(c.on("node01"))
                waiting = asyncio.ensure_future(c.off("node02"))
                await asyncio.sleep(0.05)
                waiting.cancel()
                await first
                assert await c.status("node01") is kelvaron.Power.ON

        run(session())
        assert s.wait_hangups(1)
    assert s.received == [b"exprange\r\n", b"on node01\r\n", b"status node01\r\n", b"quit\r\n"]


def test_close_ends_a_call_in_progress(server):
    server.answer = lambda command: STALL if command == b"status stall" else cluster({})(command)

    async def session():
        c = await kelvaron.aio.connect(server.address)
        stalled = asyncio.ensure_future(c.status("stall"))
        queued = asyncio.ensure_future(c.nodes())
        await asyncio.sleep(0.1)
        await c.close()
        for call in (stalled, queued):
            with pytest.raises(kelvaron.Error) as e:
                await call
            assert e.value.code == 5

    run(session())
    assert server.wait_hangups(1)
    assert server.received == [b"exprange\r\n", b"status stall\r\n"]


@pytest.mark.parametrize("address, code, message", [
    ("127.0.0.1:{free}", 3, "connect failed: Connection refused (127.0.0.1:{free})"),
    ("localhost:no-such-service", 2, "failed to get address info for server"),  # looked up in the executor
])
def test_connect_failures(address, code, message):
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        free = unused.getsockname()[1]
        with pytest.raises(kelvaron.Error) as e:
            run(kelvaron.aio.connect(address.format(free=free)))
    assert (e.value.code, str(e.value)) == (code, message.format(free=free))


def test_connect_times_out_on_a_server_that_never_greets():
    with StandIn(cluster({}), greeting=STALL) as s:
        with pytest.raises(kelvaron.Timeout):
            run(kelvaron.aio.connect(s.address, timeout=0.2))


# nss_wrapper (Debian's libnss-wrapper) gives a process a hosts file of its
# own: a name whose first address refuses and whose second answers.
NSS_WRAPPER = ctypes.util.find_library("nss_wrapper")


@pytest.mark.skipif(NSS_WRAPPER is None, reason="nss_wrapper is not installed")
def test_connecting_on_to_the_next_address_a_new_socket_each(server, tmp_path):
    hosts = tmp_path / "hosts"
    hosts.write_text("127.0.0.2 two.example\n127.0.0.1 two.example\n")
    program = f"""
import asyncio, os, kelvaron.aio

async def main():
    loop = asyncio.get_running_loop()
    before = None
    for _ in range(3):
        c = await kelvaron.aio.connect("two.example:{server.port}", timeout=5)
        assert await c.status("node02") is kelvaron.Power.ON
        await c.close()
        # Nothing left open, nothing left registered with the loop but its own.
        after = sorted(os.listdir("/proc/self/fd")), len(loop._selector.get_map())
        assert before in (None, after), (before, after)
        before = after
    print("ok")

asyncio.run(main())
"""
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), NSS_WRAPPER]))
    env = dict(os.environ, LD_PRELOAD=preload, NSS_WRAPPER_HOSTS=str(hosts))
    run = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (0, "ok\n"), run.stderr
    assert server.wait_hangups(3)
    assert server.received == [b"exprange\r\n", b"status node02\r\n", b"quit\r\n"] * 3

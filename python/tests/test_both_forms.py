# SPDX-License-Identifier: MIT
"""What the blocking and the asyncio connection share, tried on both: the
reply limit, partial status answers and wait_for."""
import asyncio
import pickle
import time

import pytest

import kelvaron
import kelvaron.aio
from standin import StandIn, cluster, response


class OnALoop:
    """A kelvaron.aio connection whose calls run one at a time on a loop of
    its own, so that a test reads the same for both forms."""

    def __init__(self, address, **options):
        self.loop = asyncio.new_event_loop()
        try:
            self.c = self.loop.run_until_complete(kelvaron.aio.connect(address, **options))
        except BaseException:
            self.loop.close()
            raise

    def __getattr__(self, name):
        call = getattr(self.c, name)
        return lambda *args, **kw: self.loop.run_until_complete(call(*args, **kw))

    @property
    def reply_limit(self):
        return self.c.reply_limit

    @reply_limit.setter
    def reply_limit(self, size):
        self.c.reply_limit = size

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()
        self.loop.close()


FORMS = {"blocking": kelvaron.connect, "aio": OnALoop}


@pytest.fixture(params=list(FORMS))
def connect(request):
    def made(address, **options):
        if request.param == "aio":
            return OnALoop(address, **options)
        return kelvaron.connect(address, **options)
    return made


def many_lines(command):
    if command == b"nodes":
        return response(*(f"307 node{i:05}" for i in range(2000)), "103 query complete")
    return cluster({b"node01": True})(command)


def test_reply_limit_keyword_and_property(connect):
    with StandIn(many_lines) as s:
        with connect(s.address) as c:
            assert c.reply_limit == 268435456
            assert len(c.nodes()) == 2000
            for size in (0, 2**64 - 1, 2**100):  # none, or none in practice
                c.reply_limit = size
                assert c.reply_limit == size
                assert len(c.nodes()) == 2000
            for wrong, kind in (("1", TypeError), (True, TypeError), (1.5, TypeError), (-1, ValueError)):
                with pytest.raises(kind):
                    c.reply_limit = wrong
            assert c.reply_limit == 2**100
            c.reply_limit = 1000
            with pytest.raises(kelvaron.Error) as e:
                c.nodes()
            assert (e.value.code, str(e.value)) == (10, "response too large")
            with pytest.raises(kelvaron.Error) as e:
                c.status("node01")
            assert e.value.code == 13  # the connection ended with it
        with pytest.raises(kelvaron.Error) as e:
            c.reply_limit = 0  # closed
        assert e.value.code == 5
        with connect(s.address, reply_limit=0) as c:
            assert c.reply_limit == 0
            assert len(c.nodes()) == 2000
        # The greeting is held to it too.
        with pytest.raises(kelvaron.Error) as e:
            connect(s.address, reply_limit=10)
        assert e.value.code == 10
        with pytest.raises(ValueError):
            connect(s.address, reply_limit=-1)
    assert s.received.count(b"status node01\r\n") == 0


def test_a_partial_status_answer_raises_with_the_states_that_came(connect):
    replies = {
        b"status node[01-03]": response("303 node01: on", "303 node03: off", "211 query completed with errors"),
        b"status node[04-05]": response("303 node04: on", "210 command completed with errors"),
        b"status node09": response("209 no such nodes"),
    }
    with StandIn(lambda command: replies.get(command) or cluster({})(command)) as s, connect(s.address) as c:
        with pytest.raises(kelvaron.Error) as e:
            c.statuses("node[01-03]")
        assert (e.value.code, str(e.value)) == (211, "server: query completed with errors")
        assert list(e.value.statuses.items()) == [("node01", kelvaron.Power.ON), ("node03", kelvaron.Power.OFF)]
        copy = pickle.loads(pickle.dumps(e.value))
        assert (copy.code, copy.statuses) == (211, e.value.statuses)
        with pytest.raises(kelvaron.Error) as e:
            c.statuses("node[04-05]")
        assert (e.value.code, e.value.statuses) == (210, {"node04": kelvaron.Power.ON})
        with pytest.raises(kelvaron.Error) as e:
            c.statuses("node09")
        assert (e.value.code, e.value.statuses) == (209, None)
        with pytest.raises(kelvaron.Error) as e:
            c.status("node[01-03]")  # one node's state: nothing to carry
        assert (e.value.code, e.value.statuses) == (211, None)


class Powering:
    """An answer function for "status node[01-03]": each node is on from
    its poll in on_from (None: never) and off before; the first partial
    polls end "completed with errors" without node03's line."""

    def __init__(self, on_from, partial=0):
        self.polls = 0
        self.on_from = on_from
        self.partial = partial

    def __call__(self, command):
        if command != b"status node[01-03]":
            return cluster({})(command)
        self.polls += 1
        lines = [f"303 {name}: {'on' if poll is not None and self.polls >= poll else 'off'}"
                 for name, poll in self.on_from.items()]
        if self.polls <= self.partial:
            return response(*lines[:2], "211 query completed with errors")
        return response(*lines, "103 query complete")


ALL = {"node01": True, "node02": True, "node03": True}


@pytest.mark.parametrize("state, on_from, timeout, reached, polls", [
    # Every node on by the third poll: done then, long before the deadline.
    (kelvaron.Power.ON, (1, 3, 2), 30, ALL, 3),
    # node03 never: polls every interval until the deadline, and at it.
    (kelvaron.Power.ON, (1, 3, None), 0.5, {"node01": True, "node02": True, "node03": False}, None),
    # Reached once counts, though the node moved on later (node02).
    (kelvaron.Power.OFF, (1, 3, None), 0.5, {"node01": False, "node02": True, "node03": True}, None),
])
def test_wait_for_polls_with_one_request_each_until_reached_or_the_deadline(connect, state, on_from, timeout,
                                                                           reached, polls):
    answer = Powering(dict(zip(("node01", "node02", "node03"), on_from)))
    with StandIn(answer) as s, connect(s.address) as c:
        start = time.monotonic()
        got = c.wait_for("node[01-03]", state, timeout, interval=0.05)
        elapsed = time.monotonic() - start
    assert got == reached and list(got) == ["node01", "node02", "node03"]
    if polls is not None:
        assert answer.polls == polls and elapsed < 5
    else:
        assert timeout <= elapsed < timeout + 2
        assert 3 <= answer.polls <= timeout / 0.05 + 2
    assert s.received[1:answer.polls + 1] == [b"status node[01-03]\r\n"] * answer.polls


def test_wait_for_partial_answers_and_failures(connect):
    # Partial answers count for the nodes they name, and the wait goes on.
    answer = Powering({"node01": 1, "node02": 1, "node03": 1}, partial=3)
    with StandIn(answer) as s, connect(s.address) as c:
        assert c.wait_for("node[01-03]", kelvaron.Power.ON, 30, 0.01) == ALL
        assert answer.polls == 4
    # Partial until the deadline: its Error, never a silent success.
    answer = Powering({"node01": 1, "node02": 1, "node03": 1}, partial=10**6)
    with StandIn(answer) as s, connect(s.address) as c:
        with pytest.raises(kelvaron.Error) as e:
            c.wait_for("node[01-03]", kelvaron.Power.ON, 0.2, 0.05)
        assert e.value.code == 211 and "node03" not in e.value.statuses
        # Any other failure at once; wrong arguments before anything is sent.
        with pytest.raises(kelvaron.Error) as e:
            c.wait_for("node09", kelvaron.Power.ON, 30)
        assert e.value.code == 209
        for args, kind in [((kelvaron.Power.UNKNOWN, 1), ValueError), ((kelvaron.Power.ON, 0), ValueError),
                           ((kelvaron.Power.ON, 1, -1), ValueError), ((kelvaron.Power.ON, "1"), TypeError),
                           ((kelvaron.Power.ON, float("inf")), ValueError)]:
            with pytest.raises(kind):
                c.wait_for("node[01-03]", *args)
        sent = len(s.received)
    assert s.received[sent - 1] == b"status node09\r\n"

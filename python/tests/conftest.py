# SPDX-License-Identifier: MIT
"""The fixtures of both suites: a small cluster and a stand-in serving it."""
import pytest

from standin import StandIn, cluster


@pytest.fixture
def nodes():
    return {b"node01": False, b"node02": True, b"node03": False}


@pytest.fixture
def server(nodes):
    with StandIn(cluster(nodes)) as s:
        yield s

"""Fixtures: the package from the source tree, the built library (by
TARNVIK_LIBRARY, as the test command sets it), a fresh simulated world per
test, and a running master with simulated nodes."""

import os
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))

import tarnvik  # noqa: E402
from tarnvik import sim  # noqa: E402

NODE = 5


def library_available():
    try:
        tarnvik.default_library()
        return True
    except tarnvik.LibraryNotFoundError:
        return False


def pytest_collection_modifyitems(config, items):
    if library_available():
        return
    skip = pytest.mark.skip(reason="the Tarnvik library was not found (set TARNVIK_LIBRARY to the build's bin/)")
    for item in items:
        if "needs_library" in item.keywords or "world" in getattr(item, "fixturenames", ()):
            item.add_marker(skip)


def pytest_configure(config):
    config.addinivalue_line("markers", "needs_library: the test drives the built master library")


@pytest.fixture
def world():
    """A fresh simulated world; afterwards every Master is closed and the
    world reset again."""
    sim.reset()
    yield sim
    tarnvik.master._close_open_masters()
    sim.reset()


@pytest.fixture
def device(world):
    """Node 5 on the bus of board 0 port 1, booted silently."""
    return sim.add_device(sim.port_bus(0, 1), NODE, silent_boot=True)


@pytest.fixture
def master(world):
    with tarnvik.Master(0, 1) as running:
        yield running


@pytest.fixture
def node(master, device):
    known = master.add_node(NODE)
    sim.sent_frames(0, 1)  # what discovery sent is not the test's business
    return known


def sdo_request(*data):
    """An SDO request as the master sends it: 8 data bytes, the unused ones 0."""
    return bytes(data) + bytes(8 - len(data))


def requests(board=0, port=1, cob_id=0x600 + NODE):
    """Data of the frames the port sent to cob_id since the last look."""
    return [entry.frame.data for entry in sim.sent_frames(board, port) if entry.frame.cob_id == cob_id]


def wait_until(condition, timeout=5.0):
    """Polls `condition` until it holds (the simulation offers Python no
    event to wait on); fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail("the condition did not come true within %.1f s" % timeout)
        time.sleep(0.001)


def pattern(size, seed=1):
    return bytes((i * 7 + seed + i // 251) & 0xFF for i in range(size))

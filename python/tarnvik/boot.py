"""The network boot of a master's port: master.boot(path).

    with tarnvik.Master() as master:
        boot = master.boot("net.yml")
        for event in boot.events(timeout=10, until=lambda e: boot.state != "booting"):
            print(event.node, event.state, event.text)
        print(boot.state, boot.node(5))

The library boots every node of the description (a master DCF or its YAML
form) at once, checks device type and identity, downloads the
configuration, starts and watches the nodes, and boots again by itself a
node that reboots or comes back after a loss; each change is an event. It
needs a library with the DOV_Boot exports (UnsupportedError otherwise).
"""

import collections
import ctypes
import os
import time
from ctypes import byref, c_uint8

from . import _tables
from .errors import TarnvikError, TimeoutError, error_for

__all__ = ["Boot", "BootEvent", "NodeBootState", "NODE_STATES", "BOOT_STATES"]

# A node's states (and the boot's, for node 0), as the library numbers them.
NODE_STATES = _tables.BOOT_NODE_STATES
BOOT_STATES = _tables.BOOT_STATES

_TEXT_SIZE = 240

# One change: the node (0: the boot as a whole), its state after it in words,
# what happened in words, the port's clock in ms.
BootEvent = collections.namedtuple("BootEvent", "node state text tick")
# A node's state in words and its last error ("" when none).
NodeBootState = collections.namedtuple("NodeBootState", "state error")


class _Event(ctypes.Structure):
    _fields_ = [("NodeID", ctypes.c_uint8), ("State", ctypes.c_uint8), ("Reserved", ctypes.c_uint8 * 2),
                ("Tick", ctypes.c_uint32), ("Text", ctypes.c_char * _TEXT_SIZE)]


def _state_name(node, state):
    return (BOOT_STATES if node == 0 else NODE_STATES).get(state, str(state))


class Boot:
    """The boot of one Master's port."""

    def __init__(self, master):
        self._master = master

    @classmethod
    def start(cls, master, path):
        """DOV_BootStart; a description that cannot be read raises
        TarnvikError 150 with the reason (file, line, problem) as its message."""
        boot = cls(master)
        code = master.call("DOV_BootStart", master.port_address, os.fsencode(os.fspath(path)), 0)
        if code == 150:
            raise TarnvikError(150, "DOV_ERR_BOOT_DESCRIPTION", boot.node(0).error)
        if code:
            raise error_for(code, "DOV_BootStart")
        return boot

    def node(self, node_id):
        """The node's state and last error (node 0: the boot's)."""
        state, error = c_uint8(0), ctypes.create_string_buffer(_TEXT_SIZE)
        code = self._master.call("DOV_BootNodeState", self._master.port_address, node_id, byref(state), error,
                                 _TEXT_SIZE)
        if code:
            raise error_for(code, "DOV_BootNodeState")
        return NodeBootState(_state_name(node_id, state.value), error.value.decode("utf-8", "replace"))

    @property
    def state(self):
        """The boot's state: booting, done, failed or stopped."""
        return self.node(0).state

    def next_event(self, timeout=1.0):
        """The oldest event not taken yet, waiting up to `timeout` seconds;
        None when none came."""
        event = _Event()
        code = self._master.call("DOV_BootReadEvent", self._master.port_address, int(max(timeout, 0) * 1000),
                                 byref(event))
        if code == 100:
            return None
        if code:
            raise error_for(code, "DOV_BootReadEvent")
        return BootEvent(event.NodeID, _state_name(event.NodeID, event.State), event.Text.decode("utf-8", "replace"),
                         event.Tick)

    def events(self, timeout=None, until=None):
        """The events as they come, until `until(event)` holds (that event is
        the last one yielded) or `timeout` seconds passed (None: no end)."""
        end = None if timeout is None else time.monotonic() + timeout
        while end is None or time.monotonic() < end:
            left = 0.5 if end is None else min(0.5, max(end - time.monotonic(), 0))
            event = self.next_event(left)
            if event is None:
                continue
            yield event
            if until is not None and until(event):
                return

    def wait(self, node_id, state, timeout=30.0):
        """Until the node (0: the boot) is in `state`; the events meanwhile
        are taken. TimeoutError when it is not by then."""
        end = time.monotonic() + timeout
        while self.node(node_id).state != state:
            if time.monotonic() >= end:
                raise TimeoutError(message="node %d is %s, not %s" % (node_id, self.node(node_id).state, state))
            self.next_event(min(0.5, max(end - time.monotonic(), 0)))

    def stop(self):
        """Ends the boot; the nodes stay as they are."""
        code = self._master.call("DOV_BootStop", self._master.port_address)
        if code:
            raise error_for(code, "DOV_BootStop")

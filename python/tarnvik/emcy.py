"""Emergency messages as the master collects them, its own reports of
nodes lost to guarding or heartbeat among them."""

import enum

from . import _tables

__all__ = ["Emergency", "HeartbeatEvent", "error_code_text", "error_register_text"]

# CiA 301 emergency error code classes, most specific first: (code, mask,
# text); the bits of the error register.
_ERROR_CODES = _tables.EMERGENCY_CLASSES
_REGISTER_BITS = _tables.ERROR_REGISTER_BITS

LIFE_GUARD_ERROR = _tables.LIFE_GUARD_ERROR
# What the master files for a node it watches by heartbeat: error code
# 0x8130, error register 0x11, then the node id and the event.
_HEARTBEAT_RECORD = bytes([_tables.LIFE_GUARD_ERROR & 0xFF, _tables.LIFE_GUARD_ERROR >> 8,
                           _tables.ERROR_REGISTER_GENERIC | _tables.ERROR_REGISTER_COMMUNICATION])


class HeartbeatEvent(enum.IntEnum):
    """What the master reports of a node it watches by its heartbeat."""

    LOST = 0x01      # no heartbeat within the consumer time (once, until the node is heard again)
    REBOOTED = 0x02  # boot-up after another state: the node reset by itself

    @property
    def text(self):
        return _HEARTBEAT_TEXTS[self]


_HEARTBEAT_TEXTS = {
    HeartbeatEvent.LOST: "no heartbeat within the consumer time",
    HeartbeatEvent.REBOOTED: "rebooted by itself (boot-up while watched)",
}


def error_code_text(code):
    for value, mask, text in _ERROR_CODES:
        if code & mask == value:
            return text
    return "unknown error code"


def error_register_text(register):
    names = [name for bit, name in enumerate(_REGISTER_BITS) if register & (1 << bit)]
    return ", ".join(names) if names else "none"


class Emergency:
    """One emergency message: error code, error register, the five
    manufacturer bytes, and where it came from. The master's own reports look
    the same, under the node's EMCY COB-ID: a node lost to guarding is error
    code 0x8130, register 0x11 (is_life_guard_error); a node watched by its
    heartbeat that fell silent or rebooted is that with the node id and a
    HeartbeatEvent in the first two manufacturer bytes (heartbeat_event)."""

    __slots__ = ("cob_id", "error_code", "error_register", "manufacturer", "data")

    def __init__(self, cob_id, data):
        data = bytes(data)
        self.cob_id = cob_id
        self.data = data
        padded = data + bytes(8 - len(data)) if len(data) < 8 else data
        self.error_code = padded[0] | padded[1] << 8
        self.error_register = padded[2]
        self.manufacturer = padded[3:8]

    @classmethod
    def from_record(cls, record):
        return cls(record.CobId, record.payload())

    @property
    def heartbeat_event(self):
        """HeartbeatEvent.LOST or REBOOTED for the master's heartbeat
        reports, else None."""
        data = self.data
        if len(data) == 8 and data[:3] == _HEARTBEAT_RECORD and 1 <= data[3] <= 127 and not any(data[5:]):
            try:
                return HeartbeatEvent(data[4])
            except ValueError:
                return None
        return None

    @property
    def is_heartbeat_event(self):
        return self.heartbeat_event is not None

    @property
    def node_id(self):
        """The node it concerns: for a heartbeat report the node it names,
        otherwise the sender for the default EMCY COB-IDs (0x81..0xFF), else
        None."""
        if self.heartbeat_event is not None:
            return self.data[3]
        node = self.cob_id - _tables.EMCY_BASE
        return node if 1 <= node <= _tables.MAX_NODE_ID else None

    @property
    def text(self):
        """The meaning of the error code."""
        return error_code_text(self.error_code)

    @property
    def description(self):
        """What happened, in words: for a heartbeat report e.g. "heartbeat
        of node 5: no heartbeat within the consumer time", otherwise the
        error code's text."""
        event = self.heartbeat_event
        if event is not None:
            return "heartbeat of node %d: %s" % (self.node_id, event.text)
        return self.text

    @property
    def register_text(self):
        return error_register_text(self.error_register)

    @property
    def is_life_guard_error(self):
        return self.error_code == LIFE_GUARD_ERROR

    def __eq__(self, other):
        return isinstance(other, Emergency) and (self.cob_id, self.data) == (other.cob_id, other.data)

    def __hash__(self):
        return hash((self.cob_id, self.data))

    def __repr__(self):
        if self.is_heartbeat_event:
            return "Emergency(0x%03X: %s)" % (self.cob_id, self.description)
        return "Emergency(0x%03X: 0x%04X %s, register 0x%02X %s, %s)" % (
            self.cob_id, self.error_code, self.text, self.error_register, self.register_text,
            self.manufacturer.hex(" ").upper())

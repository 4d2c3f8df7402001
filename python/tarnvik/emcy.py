"""Emergency messages as the master collects them, its own reports of
nodes lost to guarding or heartbeat among them."""

import enum

__all__ = ["Emergency", "HeartbeatEvent", "error_code_text", "error_register_text"]

# CiA 301 emergency error codes, most specific first: (code, mask, text).
_ERROR_CODES = (
    (0x0000, 0xFF00, "error reset or no error"),
    (0x8110, 0xFFFF, "communication: CAN overrun (objects lost)"),
    (0x8120, 0xFFFF, "communication: CAN in error passive mode"),
    (0x8130, 0xFFFF, "communication: life guard error or heartbeat error"),
    (0x8140, 0xFFFF, "communication: recovered from bus off"),
    (0x8150, 0xFFFF, "communication: CAN-ID collision"),
    (0x8210, 0xFFFF, "protocol error: PDO not processed due to length error"),
    (0x8220, 0xFFFF, "protocol error: PDO length exceeded"),
    (0x2100, 0xFF00, "current, device input side"),
    (0x2200, 0xFF00, "current inside the device"),
    (0x2300, 0xFF00, "current, device output side"),
    (0x3100, 0xFF00, "mains voltage"),
    (0x3200, 0xFF00, "voltage inside the device"),
    (0x3300, 0xFF00, "output voltage"),
    (0x4100, 0xFF00, "ambient temperature"),
    (0x4200, 0xFF00, "device temperature"),
    (0x6100, 0xFF00, "internal software"),
    (0x6200, 0xFF00, "user software"),
    (0x6300, 0xFF00, "data set"),
    (0x8100, 0xFF00, "communication"),
    (0x8200, 0xFF00, "protocol error"),
    (0x1000, 0xF000, "generic error"),
    (0x2000, 0xF000, "current"),
    (0x3000, 0xF000, "voltage"),
    (0x4000, 0xF000, "temperature"),
    (0x5000, 0xF000, "device hardware"),
    (0x6000, 0xF000, "device software"),
    (0x7000, 0xF000, "additional modules"),
    (0x8000, 0xF000, "monitoring"),
    (0x9000, 0xF000, "external error"),
    (0xF000, 0xFF00, "additional functions"),
    (0xFF00, 0xFF00, "device specific"),
)

_REGISTER_BITS = ("generic", "current", "voltage", "temperature", "communication", "device profile specific",
                  "reserved", "manufacturer specific")

LIFE_GUARD_ERROR = 0x8130
# What the master files for a node it watches by heartbeat: error code
# 0x8130, error register 0x11, then the node id and the event.
_HEARTBEAT_RECORD = bytes([0x30, 0x81, 0x11])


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
        return self.cob_id - 0x80 if 0x81 <= self.cob_id <= 0xFF else None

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

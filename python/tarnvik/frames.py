"""CAN frames: the library's 32-byte message record and the Frame value."""

import ctypes
from ctypes import c_uint8, c_uint32

from . import _tables

__all__ = ["Frame", "MessageRecord"]

MAX_STANDARD_ID = _tables.MAX_STANDARD_ID
MAX_EXTENDED_ID = _tables.MAX_EXTENDED_ID


class MessageRecord(ctypes.Structure):
    """DOV_Msg: the record in which every frame travels (little-endian)."""

    _fields_ = [
        ("Reserved0", c_uint8 * 8),
        ("Format", c_uint8),  # 0 = 11-bit identifier, 1 = 29-bit identifier
        ("Pad", c_uint8 * 3),
        ("CobId", c_uint32),
        ("Rtr", c_uint8),
        ("Dlc", c_uint8),
        ("Data", c_uint8 * 8),
        ("Reserved1", c_uint8 * 6),
    ]

    def payload(self):
        """The data bytes within the DLC (at most 8)."""
        return bytes(self.Data)[:min(self.Dlc, 8)] if not self.Rtr else b""


assert ctypes.sizeof(MessageRecord) == 32
assert MessageRecord.Format.offset == 8 and MessageRecord.CobId.offset == 12
assert MessageRecord.Rtr.offset == 16 and MessageRecord.Dlc.offset == 17 and MessageRecord.Data.offset == 18


class Frame:
    """One CAN frame: identifier, data (0..8 bytes), remote flag, format.

    extended defaults to whether the identifier needs 29 bits; dlc defaults
    to the data length (a remote frame may ask for a length without data)."""

    __slots__ = ("cob_id", "data", "rtr", "extended", "dlc")

    def __init__(self, cob_id, data=b"", rtr=False, extended=None, dlc=None):
        data = bytes(data)
        if len(data) > 8:
            raise ValueError("a CAN frame carries at most 8 data bytes, not %d" % len(data))
        if extended is None:
            extended = cob_id > MAX_STANDARD_ID
        limit = MAX_EXTENDED_ID if extended else MAX_STANDARD_ID
        if not 0 <= cob_id <= limit:
            raise ValueError("identifier 0x%X does not fit a %d-bit frame" % (cob_id, 29 if extended else 11))
        self.cob_id = cob_id
        self.data = b"" if rtr else data
        self.rtr = bool(rtr)
        self.extended = bool(extended)
        self.dlc = len(data) if dlc is None else dlc

    @classmethod
    def from_record(cls, record):
        frame = cls.__new__(cls)
        frame.cob_id = record.CobId
        frame.rtr = bool(record.Rtr)
        frame.extended = record.Format == 1
        frame.dlc = record.Dlc
        frame.data = record.payload()
        return frame

    def to_record(self):
        record = MessageRecord()
        record.Format = 1 if self.extended else 0
        record.CobId = self.cob_id
        record.Rtr = 1 if self.rtr else 0
        record.Dlc = self.dlc
        for i, byte in enumerate(self.data):
            record.Data[i] = byte
        return record

    def _key(self):
        return (self.cob_id, self.data, self.rtr, self.extended, self.dlc)

    def __eq__(self, other):
        return isinstance(other, Frame) and self._key() == other._key()

    def __hash__(self):
        return hash(self._key())

    def __repr__(self):
        flags = (" rtr" if self.rtr else "") + (" ext" if self.extended else "")
        return "%s(0x%03X [%d] %s%s)" % (type(self).__name__, self.cob_id, self.dlc, self.data.hex(" ").upper(), flags)

"""PDOs: directions, mapped objects, installed PDOs and received frames."""

import enum
from ctypes import c_uint8

from ._values import integer
from .frames import Frame

__all__ = ["PdoDirection", "MappedObject", "Pdo", "PdoFrame"]


class PdoDirection(enum.IntEnum):
    """Seen from the node, as CiA 301 names PDOs."""

    RECEIVE = 0   # the node's receive PDO: the master sends it
    TRANSMIT = 1  # the node's transmit PDO: the node sends it

    @classmethod
    def of(cls, value):
        if isinstance(value, str):
            names = {"rx": cls.RECEIVE, "rpdo": cls.RECEIVE, "receive": cls.RECEIVE,
                     "tx": cls.TRANSMIT, "tpdo": cls.TRANSMIT, "transmit": cls.TRANSMIT}
            if value.lower() in names:
                return names[value.lower()]
        elif isinstance(value, cls):
            return value
        raise ValueError("a PDO direction is PdoDirection.RECEIVE ('rx') or PdoDirection.TRANSMIT ('tx'), not %r"
                         % (value,))


class MappedObject:
    """One mapping entry: object index, sub-index and length in bits; signed
    tells how decode() reads the value (the node's mapping does not say)."""

    __slots__ = ("index", "subindex", "bits", "signed")

    def __init__(self, index, subindex, bits, signed=False):
        integer("mapped index", index, 0xFFFF)
        integer("mapped sub-index", subindex, 0xFF)
        integer("mapped bits", bits, 64, low=1)
        self.index, self.subindex, self.bits, self.signed = index, subindex, bits, bool(signed)

    @classmethod
    def of(cls, entry):
        """A MappedObject from itself or from (index, subindex, bits[, signed])."""
        if isinstance(entry, cls):
            return entry
        return cls(*entry)

    def record(self):
        """The four bytes of the mapping entry: bits, sub-index, index low, high."""
        return (c_uint8 * 4)(self.bits, self.subindex, self.index & 0xFF, self.index >> 8)

    def __eq__(self, other):
        return isinstance(other, MappedObject) and self._key() == other._key()

    def _key(self):
        return (self.index, self.subindex, self.bits, self.signed)

    def __hash__(self):
        return hash(self._key())

    def __repr__(self):
        return "MappedObject(0x%04X, %d, %d%s)" % (self.index, self.subindex, self.bits,
                                                   ", signed=True" if self.signed else "")


class Pdo:
    """A PDO installed through Node.install_pdo."""

    def __init__(self, node, direction, cob_id, mapping):
        self.node = node
        self.node_id = node.id
        self.direction = direction
        self.cob_id = cob_id
        self.mapping = list(mapping)

    @property
    def length(self):
        """Bytes of the mapped data."""
        return (sum(entry.bits for entry in self.mapping) + 7) // 8

    def decode(self, data):
        """The mapped values of a frame's data: {(index, subindex): value}
        (signed where the mapping entry says so; objects beyond the data are
        left out)."""
        number = int.from_bytes(bytes(data), "little")
        available = len(data) * 8
        values = {}
        position = 0
        for entry in self.mapping:
            if position + entry.bits > available:
                break
            value = (number >> position) & ((1 << entry.bits) - 1)
            if entry.signed and value >> (entry.bits - 1):
                value -= 1 << entry.bits
            values[(entry.index, entry.subindex)] = value
            position += entry.bits
        return values

    def encode(self, values):
        """The data bytes for mapped values given as {(index, subindex):
        value} or as a sequence in mapping order (missing values are 0)."""
        if not isinstance(values, dict):
            values = {(entry.index, entry.subindex): value for entry, value in zip(self.mapping, values)}
        number = 0
        position = 0
        for entry in self.mapping:
            value = values.get((entry.index, entry.subindex), 0)
            if value < 0 and entry.signed and value >= -(1 << (entry.bits - 1)):
                value += 1 << entry.bits
            if not 0 <= value < (1 << entry.bits):
                raise ValueError("%d does not fit the %d bits of 0x%04X:%02X"
                                 % (value, entry.bits, entry.index, entry.subindex))
            number |= value << position
            position += entry.bits
        return number.to_bytes(self.length, "little")

    def write(self, values):
        """Sends this receive PDO with the given values (see encode) or bytes."""
        data = values if isinstance(values, (bytes, bytearray)) else self.encode(values)
        self.node.master.write_pdo(self.cob_id, data)

    def request(self):
        """Asks for this transmit PDO by remote frame; its answer as a PdoFrame."""
        return self.node.master.request_pdo(self.cob_id)

    def remove(self):
        self.node.remove_pdo(self.cob_id)

    def __repr__(self):
        return "<tarnvik.Pdo 0x%X %s of node %d, %s>" % (
            self.cob_id, self.direction.name.lower(), self.node_id, self.mapping)


class PdoFrame(Frame):
    """A frame from the PDO queue; `pdo` and `values` are set when the PDO
    was installed through this Master."""

    __slots__ = ("pdo", "values")

    def __init__(self, cob_id, data=b"", rtr=False, extended=None, dlc=None, pdo=None):
        super().__init__(cob_id, data, rtr, extended, dlc)
        self.pdo = pdo
        self.values = pdo.decode(self.data) if pdo is not None else None

    @classmethod
    def from_record(cls, record, pdo=None):
        frame = super().from_record(record)
        frame.pdo = pdo
        frame.values = pdo.decode(frame.data) if pdo is not None else None
        return frame

    def __repr__(self):
        text = Frame.__repr__(self)
        if self.values:
            shown = ", ".join("%04X.%02X=%d" % (index, sub, value) for (index, sub), value in self.values.items())
            text = text[:-1] + " {" + shown + "})"
        return text

"""A node's PDOs as objects: node.tpdo and node.rpdo.

    node.tpdo.read()                          # the node's configuration, by SDO
    tpdo = node.tpdo[1]                       # its first transmit PDO (0x1800, 0x1A00)
    tpdo.clear()
    tpdo.add_variable("Digital inputs", 1)    # by name with a data sheet, or (0x6000, 1, 8)
    tpdo.trans_type = 254
    tpdo.event_timer = 100
    tpdo.enabled = True
    node.tpdo.save()                          # through the master, in the CiA 301 order
    tpdo.wait_for_reception(timeout=1.0)
    tpdo["Digital inputs.Input 1"].raw        # decoded from the last frame

    node.rpdo[1]["Digital outputs.Output 1"].raw = 0x5A
    node.rpdo[1].transmit()                   # or start(0.01) ... stop()

PDO n is the node's PDO with number n - 1 (communication parameter
0x1800 + n - 1, mapping 0x1A00 + n - 1; 0x1400 and 0x1600 for receive PDOs).
save() goes through the master's PDO services (DOV_MappingPDO,
DOV_InstallPDO, DOV_RemovePDO), so that the master registers what it must
receive and send; a PDO that stays disabled has its parameters written by
SDO (the master keeps no record of it). The master chooses a PDO's number by
its COB-ID: save() checks that it chose the PDO meant, and raises
PdoConfigurationError when it did not (the PDO then disabled again).
"""

import struct
import threading
import time
from ctypes import c_uint8

from . import _tables
from ._values import integer
from .errors import SdoAbortedError, TarnvikError
from .pdo import PdoDirection

__all__ = ["PdoMaps", "PdoMap", "PdoVariable", "PdoConfigurationError"]

NOT_VALID = _tables.COB_ID_INVALID
NO_RTR = _tables.COB_ID_NO_RTR
EXTENDED = _tables.COB_ID_EXTENDED
_PDO_COUNT = 512  # PDO numbers of each direction

_BASES = {PdoDirection.RECEIVE: (_tables.RX_PDO_COMMUNICATION, _tables.RX_PDO_MAPPING),
          PdoDirection.TRANSMIT: (_tables.TX_PDO_COMMUNICATION, _tables.TX_PDO_MAPPING)}


class PdoConfigurationError(TarnvikError):
    """save() could not give the PDO the configuration asked for; the
    message says what was left on the node and in the master. library_code:
    the code of the master's call that failed (None when the master placed
    the PDO elsewhere)."""

    def __init__(self, message, node_id=None, library_code=None):
        TarnvikError.__init__(self, None, "PDO_CONFIGURATION", message, node_id=node_id)
        self.library_code = library_code


class _PlainType:
    """The coding of a mapped object without a data sheet: an unsigned
    integer of its bits (signed when asked)."""

    def __init__(self, bits, signed=False):
        self.kind = "signed" if signed else "unsigned"
        self.size = (bits + 7) // 8
        self.name = None
        self.type_name = "%s%d" % ("i" if signed else "u", bits)


class PdoVariable:
    """One mapped object of a PDO: index, subindex, bits, its place in the
    frame (offset in bits), its name and data sheet entry (od) when the node
    has a sheet. raw is its value in the last frame received (transmit PDO)
    or the one to send (receive PDO); phys scales it by the sheet's factor."""

    def __init__(self, pdo, index, subindex, bits, entry=None, signed=False):
        self.pdo = pdo
        self.index = index
        self.subindex = subindex
        self.bits = bits
        self.offset = 0
        self.od = entry
        self._type = entry if entry is not None else _PlainType(bits, signed)
        parent = entry.sheet[index] if entry is not None and index in entry.sheet else None
        if entry is None:
            self.name = "0x%04X:%02X" % (index, subindex)
        elif parent is not None and parent.object_type in ("ARRAY", "RECORD"):
            self.name = "%s.%s" % (parent.name, entry.name)
        else:
            self.name = entry.name

    @property
    def kind(self):
        return self._type.kind

    def _names(self):
        names = {self.name.lower(), ("0x%04X:%02X" % (self.index, self.subindex)).lower()}
        if self.od is not None:
            names.add(self.od.name.lower())
        return names

    # ---- the value in the PDO's data ---------------------------------------------

    @property
    def data(self):
        """The object's bytes in the PDO's data (its bits, little-endian)."""
        return self._number().to_bytes((self.bits + 7) // 8, "little")

    def _number(self):
        data = self.pdo.data
        whole = int.from_bytes(bytes(data), "little")
        return (whole >> self.offset) & ((1 << self.bits) - 1)

    @property
    def raw(self):
        kind = self.kind
        number = self._number()
        if kind == "boolean":
            return bool(number)
        if kind == "unsigned":
            return number
        if kind == "signed":
            return number - (1 << self.bits) if number >> (self.bits - 1) else number
        if kind == "real" and self.bits in (32, 64):
            return struct.unpack("<f" if self.bits == 32 else "<d", number.to_bytes(self.bits // 8, "little"))[0]
        data = number.to_bytes((self.bits + 7) // 8, "little")
        return self.od.decode(data) if self.od is not None else data

    @raw.setter
    def raw(self, value):
        self.pdo._set_bits(self.offset, self.bits, self._encode(value))

    def _encode(self, value):
        kind, bits = self.kind, self.bits
        if kind in ("boolean", "unsigned", "signed"):
            if isinstance(value, bool):
                value = int(value)
            if not isinstance(value, int):
                raise TypeError("%s is an integer, not %r" % (self.name, value))
            low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if kind == "signed" else (0, (1 << bits) - 1)
            if not low <= value <= high:
                raise ValueError("%d does not fit the %d bits of %s (%d..%d)" % (value, bits, self.name, low, high))
            self._check_limits(value)
            return value & ((1 << bits) - 1)
        if kind == "real" and bits in (32, 64):
            data = struct.pack("<f" if bits == 32 else "<d", float(value))
            return int.from_bytes(data, "little")
        data = self.od.encode(value) if self.od is not None else bytes(value)
        if len(data) * 8 > bits:
            raise ValueError("%r takes %d bytes, %s maps %d bits" % (value, len(data), self.name, bits))
        return int.from_bytes(data, "little")

    def _check_limits(self, value):
        entry = self.od
        if entry is None or entry.size * 8 != self.bits:
            return
        data = entry.encode(value)
        if not entry.within_limits(data):
            raise ValueError("%r is outside the limits of %s (%s..%s)"
                             % (value, self.name, entry.low_limit, entry.high_limit))

    @property
    def phys(self):
        """raw times the data sheet's factor (raw without one)."""
        factor = self.od.factor if self.od is not None else None
        return self.raw * factor if factor else self.raw

    @phys.setter
    def phys(self, value):
        factor = self.od.factor if self.od is not None else None
        self.raw = int(round(value / factor)) if factor and self.kind != "real" else (value / factor if factor
                                                                                       else value)

    def __repr__(self):
        return "<PdoVariable %s (%d bits at %d) of %s>" % (self.name, self.bits, self.offset, self.pdo.name)


class PdoMap:
    """One PDO of a node: node.tpdo[n] or node.rpdo[n] (n from 1)."""

    def __init__(self, maps, number):
        self.maps = maps
        self.node = maps.node
        self.direction = maps.direction
        self.number = number  # 1..512
        self.name = "%s%d" % ("TxPDO" if self.direction == PdoDirection.TRANSMIT else "RxPDO", number)
        communication, mapping = _BASES[self.direction]
        self.communication_index = communication + number - 1
        self.mapping_index = mapping + number - 1
        self.cob_id = 0
        self.enabled = False
        self.rtr_allowed = True
        self.trans_type = 255
        self.inhibit_time = 0
        self.event_timer = 0
        self.map = []
        self.data = bytearray()
        self.timestamp = None  # time.time() of the last frame received
        self.period = None     # seconds between the last two frames received
        self._read_state = None  # (cob_id, enabled) as the node held them when last read or saved
        self._callbacks = []
        self._received = threading.Condition()
        self._subscribed = None  # the COB-ID this PDO listens to
        self._sender = None      # (thread, stop event) of start()

    # ---- the mapping ------------------------------------------------------------

    def __iter__(self):
        return iter(self.map)

    def __len__(self):
        return len(self.map)

    def __getitem__(self, key):
        """A mapped object by its position (0..), its name (the sheet's,
        "Parent.Sub" for a sub-object, or the sub-object's own), or
        "0x6000:01" / (0x6000, 1)."""
        if isinstance(key, int):
            return self.map[key]
        if isinstance(key, tuple):
            for variable in self.map:
                if (variable.index, variable.subindex) == tuple(key):
                    return variable
        else:
            wanted = str(key).strip().lower()
            for variable in self.map:
                if wanted in variable._names():
                    return variable
        raise KeyError("%s of node %d maps no %r" % (self.name, self.node.id, key))

    @property
    def length(self):
        """Bits mapped."""
        return sum(variable.bits for variable in self.map)

    def clear(self):
        """No object mapped (saved with save())."""
        self.map = []
        self.data = bytearray()

    def add_variable(self, index, subindex=0, length=None):
        """Maps one more object: by name or by index and sub-index; its
        length in bits from the data sheet, else `length` (required then).
        Refused when the sheet says the object cannot be mapped, or when the
        PDO would carry more than 64 bits or 8 objects."""
        entry = None
        if isinstance(index, str) or self.node.od is not None:
            entry = self.node._entry(index, subindex)
            index, subindex = entry.index, entry.sub
            if not entry.pdo_mapping:
                raise ValueError("%s is not mappable (PDOMapping=0 in %s)" % (_entry_name(entry), entry.sheet.path))
            bits = entry.size * 8 if entry.size else None
            if length is not None:
                bits = integer("length", length, 64, low=1)
            if bits is None:
                raise ValueError("%s has no fixed size: give its length in bits" % _entry_name(entry))
        else:
            integer("index", index, 0xFFFF)
            integer("sub-index", subindex, 0xFF)
            if length is None:
                raise ValueError("without a data sheet a mapped object needs its length in bits")
            bits = integer("length", length, 64, low=1)
        if len(self.map) >= 8:
            raise ValueError("%s maps 8 objects already" % self.name)
        if self.length + bits > 64:
            raise ValueError("%s would carry %d bits, a frame carries 64" % (self.name, self.length + bits))
        variable = PdoVariable(self, index, subindex, bits, entry)
        variable.offset = self.length
        self.map.append(variable)
        self.data = bytearray(self.data.ljust((self.length + 7) // 8, b"\0")[:(self.length + 7) // 8])
        return variable

    def _set_bits(self, offset, bits, value):
        size = (self.length + 7) // 8
        whole = int.from_bytes(bytes(self.data).ljust(size, b"\0"), "little")
        mask = ((1 << bits) - 1) << offset
        whole = (whole & ~mask) | (value << offset)
        self.data = bytearray(whole.to_bytes(size, "little"))

    # ---- the node's configuration --------------------------------------------------

    def read(self):
        """Reads this PDO's configuration from the node (SDO): COB-ID,
        whether it is valid, remote requests, transmission type, inhibit
        time, event timer and mapping. False when the node has no such PDO."""
        sdo = self.node.sdo
        try:
            value = sdo.read_u32(self.communication_index, 1)
        except SdoAbortedError:
            return False
        self.cob_id = value & (_tables.MAX_EXTENDED_ID if value & EXTENDED else _tables.MAX_STANDARD_ID)
        self.enabled = not value & NOT_VALID
        self.rtr_allowed = not value & NO_RTR
        self.trans_type = self._optional(sdo.read_u8, 2, 255)
        self.inhibit_time = self._optional(sdo.read_u16, 3, 0)
        self.event_timer = self._optional(sdo.read_u16, 5, 0)
        self.clear()
        count = sdo.read_u8(self.mapping_index, 0)
        for sub in range(1, min(count, 8) + 1):
            entry = sdo.read_u32(self.mapping_index, sub)
            bits, index, subindex = entry & 0xFF, entry >> 16, (entry >> 8) & 0xFF
            if bits == 0:
                break
            self._map_as_read(index, subindex, bits)
        self._read_state = (self.cob_id, self.enabled)
        self._listen()
        return True

    def _optional(self, read, sub, default):
        try:
            return read(self.communication_index, sub)
        except SdoAbortedError:
            return default

    def _map_as_read(self, index, subindex, bits):
        entry = None
        if self.node.od is not None:
            try:
                entry = self.node._entry(index, subindex)
            except KeyError:
                entry = None  # mapped, but not in the sheet: its bits as a number
        variable = PdoVariable(self, index, subindex, bits, entry)
        variable.offset = self.length
        self.map.append(variable)
        self.data = bytearray((self.length + 7) // 8)

    def save(self):
        """Writes this PDO's configuration into the node, in the CiA 301
        order, through the master (see the module's text)."""
        self.maps._save(self)

    # ---- frames ------------------------------------------------------------------------

    def _listen(self):
        """A transmit PDO that is valid listens to its COB-ID."""
        wanted = self.cob_id if self.enabled and self.direction == PdoDirection.TRANSMIT else None
        if wanted == self._subscribed:
            return
        listener = self.node.master._listener
        if self._subscribed is not None:
            listener.remove(self._subscribed, self._on_frame)
        self._subscribed = None
        if wanted is not None:
            listener.add(wanted, self._on_frame)
            self._subscribed = wanted

    def _on_frame(self, frame):
        if frame.rtr:
            return
        with self._received:
            if self.timestamp is not None:
                self.period = frame.timestamp - self.timestamp
            self.timestamp = frame.timestamp
            self.data = bytearray(frame.data)
            self._received.notify_all()
            callbacks = list(self._callbacks)
        for callback in callbacks:
            callback(self)

    def add_callback(self, callback):
        """callback(pdo) after each frame received (on the listening thread)."""
        self._callbacks.append(callback)

    def wait_for_reception(self, timeout=10):
        """Waits for the next frame of this PDO: its timestamp, or None when
        none came within `timeout` seconds."""
        with self._received:
            before = self.timestamp
            deadline = time.monotonic() + timeout
            while self.timestamp == before:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._received.wait(remaining)
            return self.timestamp

    def remote_request(self):
        """Asks for this transmit PDO with a remote frame and takes its
        answer (TimeoutError after 2 s)."""
        # The answer reaches this PDO's data through the listener as well.
        return self.node.master.request_pdo(self.cob_id)

    def transmit(self):
        """Sends this receive PDO with its data (the variables' raw values)."""
        data = bytes(self.data).ljust((self.length + 7) // 8, b"\0")
        if sum(variable.bits // 8 for variable in self.map) != len(data):
            # The master counts a PDO's length in the whole bytes of its
            # objects; objects of some bits would make its frame too short.
            self.node.master.send_message(self.cob_id, data)
        else:
            self.node.master.write_pdo(self.cob_id, data)

    def start(self, period):
        """Sends it every `period` seconds from a thread of its own until
        stop() (or the Master closes)."""
        if period <= 0:
            raise ValueError("a period is above 0 s, not %r" % (period,))
        self.stop()
        stopping = threading.Event()

        def send():
            deadline = time.monotonic()
            while not stopping.is_set() and self.node.master.is_open:
                try:
                    self.transmit()
                except TarnvikError:
                    if not self.node.master.is_open:
                        return
                    raise
                deadline += period
                stopping.wait(max(0.0, deadline - time.monotonic()))

        thread = threading.Thread(target=send, name="%s of node %d" % (self.name, self.node.id), daemon=True)
        self._sender = (thread, stopping)
        thread.start()

    def stop(self):
        """Ends start()'s sending."""
        sender, self._sender = self._sender, None
        if sender is not None:
            sender[1].set()
            if sender[0] is not threading.current_thread():
                sender[0].join()

    def __repr__(self):
        return "<%s of node %d: 0x%X %s, %s>" % (self.name, self.node.id, self.cob_id,
                                                  "enabled" if self.enabled else "disabled",
                                                  ", ".join(v.name for v in self.map) or "nothing mapped")


def _entry_name(entry):
    return "0x%04X:%02X '%s'" % (entry.index, entry.sub, entry.name)


class PdoMaps:
    """The receive or transmit PDOs of a node (node.rpdo, node.tpdo):
    maps[n] is PDO n (1..512; also by its communication or mapping index,
    0x1800 or 0x1A00 say). read() and save() for all of them."""

    def __init__(self, node, direction):
        self.node = node
        self.direction = direction
        self._maps = {}
        self._count = None  # PDOs the node has, once read

    def __getitem__(self, key):
        communication, mapping = _BASES[self.direction]
        if isinstance(key, int) and not isinstance(key, bool):
            if communication <= key < communication + _PDO_COUNT:
                key = key - communication + 1
            elif mapping <= key < mapping + _PDO_COUNT:
                key = key - mapping + 1
            if 1 <= key <= _PDO_COUNT:
                found = self._maps.get(key)
                if found is None:
                    found = self._maps[key] = PdoMap(self, key)
                return found
        raise KeyError("no %s PDO %r (1..%d)" % (self.direction.name.lower(), key, _PDO_COUNT))

    def __iter__(self):
        return iter(self[number] for number in sorted(self._maps))

    def __len__(self):
        return len(self._maps)

    def values(self):
        return list(self)

    def read(self):
        """Reads every PDO of the node (up to the first it does not have)."""
        number = 1
        while number <= _PDO_COUNT and self[number].read():
            number += 1
        self._count = number - 1
        for extra in [n for n in self._maps if n > self._count]:
            del self._maps[extra]
        return self

    def save(self):
        """Saves every PDO read or touched, in order."""
        for pdo in list(self):
            pdo.save()

    def stop(self):
        """Ends every receive PDO's periodic sending."""
        for pdo in list(self):
            pdo.stop()

    # ---- saving one PDO ---------------------------------------------------------------

    def _save(self, pdo):
        node, master = self.node, self.node.master
        pa = master.port_address
        cob_id = integer("cob_id", pdo.cob_id, _tables.MAX_EXTENDED_ID, low=1)
        integer("trans_type", pdo.trans_type, 0xFF)
        integer("inhibit_time", pdo.inhibit_time, 0xFFFF)
        integer("event_timer", pdo.event_timer, 0xFFFF)
        if pdo._read_state is None:
            pdo._read_state = self._node_state(pdo)
        old_cob_id, was_enabled = pdo._read_state
        with master._node_lock(node.id):
            if was_enabled:
                # Out of service first: disabled, mapping off, the master's
                # record and registration gone (78: the master had none, the
                # node was set up around it).
                master.check("DOV_RemovePDO", pa, node.id, old_cob_id, accept=(0, 78), node_id=node.id)
                pdo._read_state = (old_cob_id, False)
                master._forget_pdo(old_cob_id)
            try:
                if not pdo.enabled:
                    self._write_disabled(pdo, cob_id)
                else:
                    if cob_id != old_cob_id and not was_enabled and old_cob_id:
                        # The master keeps this PDO's number for its old
                        # COB-ID: it is installed once with it, then taken out,
                        # so that the number is free for the new COB-ID.
                        self._install(pdo, old_cob_id)
                        master.check("DOV_RemovePDO", pa, node.id, old_cob_id, node_id=node.id)
                    self._install(pdo, cob_id)
            except PdoConfigurationError:
                raise
            except TarnvikError as failure:
                pdo._read_state = None  # what the node holds now is read again before the next save
                raise PdoConfigurationError("%s of node %d: %s; the PDO is left disabled"
                                            % (pdo.name, node.id, failure), node.id, failure.code) from failure
            pdo._read_state = (cob_id, pdo.enabled)
        pdo._listen()

    def _node_state(self, pdo):
        value = self.node.sdo.read_u32(pdo.communication_index, 1)
        return value & (_tables.MAX_EXTENDED_ID if value & EXTENDED else _tables.MAX_STANDARD_ID), not value & NOT_VALID

    def _install(self, pdo, cob_id):
        node, master = self.node, self.node.master
        pa = master.port_address
        direction = int(self.direction)
        for channel, variable in enumerate(pdo.map, 1):
            entry = (variable.bits, variable.subindex, variable.index & 0xFF, variable.index >> 8)
            record = (c_uint8 * 4)(*entry)
            master.check("DOV_MappingPDO", pa, node.id, direction, cob_id, channel, record, node_id=node.id)
        master.check("DOV_InstallPDO", pa, node.id, direction, cob_id, pdo.trans_type, pdo.inhibit_time,
                     pdo.event_timer, len(pdo.map), node_id=node.id)
        # The master chose the PDO's number by its COB-ID: is it this one?
        value = node.sdo.read_u32(pdo.communication_index, 1)
        if value & NOT_VALID or value & _tables.MAX_EXTENDED_ID != cob_id:
            master.check("DOV_RemovePDO", pa, node.id, cob_id, node_id=node.id)
            pdo._read_state = (cob_id, False)
            raise PdoConfigurationError(
                "%s of node %d: the master put COB-ID 0x%X on another PDO of the node (it keeps a PDO number for "
                "each COB-ID it knows); the PDO is disabled again" % (pdo.name, node.id, cob_id), node.id)

    def _write_disabled(self, pdo, cob_id):
        """A PDO that stays disabled: its parameters by SDO, the COB-ID with
        bit 31 first (the node takes changes only of a PDO not valid)."""
        sdo = self.node.sdo
        index = pdo.communication_index
        sdo.write_u32(index, 1, cob_id | NOT_VALID | (EXTENDED if cob_id > _tables.MAX_STANDARD_ID else 0) |
                      (0 if pdo.rtr_allowed else NO_RTR))
        sdo.write_u8(index, 2, pdo.trans_type)
        for sub, value in ((3, pdo.inhibit_time), (5, pdo.event_timer)):
            try:
                sdo.write_u16(index, sub, value)
            except SdoAbortedError:
                if value:
                    raise  # a node without the entry takes only its default
        sdo.write_u8(pdo.mapping_index, 0, 0)
        for sub, variable in enumerate(pdo.map, 1):
            sdo.write_u32(pdo.mapping_index, sub, variable.index << 16 | variable.subindex << 8 | variable.bits)
        sdo.write_u8(pdo.mapping_index, 0, len(pdo.map))


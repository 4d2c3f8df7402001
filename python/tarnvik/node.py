"""A slave node as the master sees it, and NMT."""

import enum
import time
from ctypes import byref, c_uint8

from . import _tables, dictionary
from ._values import integer
from .errors import NodeAbortedError, TimeoutError, WatchConflictError, error_for
from .pdo import Pdo, PdoDirection, MappedObject
from .pdo_maps import PdoMaps
from .sdo import SdoClient

__all__ = ["Node", "Nmt", "NmtState", "NmtCommand"]


def _spelling(name):
    """A state or command name as compared: upper case, "_" and "-" as blanks."""
    return " ".join(name.upper().replace("_", " ").replace("-", " ").split())


class NmtState(enum.IntEnum):
    """NMT states as a node reports them (without the toggle bit). Printed
    by their CANopen names ("PRE-OPERATIONAL"), on every Python; equal to
    those names too (state == "OPERATIONAL")."""

    INITIALISING = _tables.NMT_STATE_BOOT_UP
    STOPPED = _tables.NMT_STATE_STOPPED
    OPERATIONAL = _tables.NMT_STATE_OPERATIONAL
    PRE_OPERATIONAL = _tables.NMT_STATE_PRE_OPERATIONAL

    @property
    def text(self):
        """The CiA 301 name: "INITIALISING", "STOPPED", "OPERATIONAL", "PRE-OPERATIONAL"."""
        return self.name.replace("_", "-")

    def __str__(self):
        # IntEnum prints its number from Python 3.11 on; a state prints its name.
        return self.text

    def __format__(self, format_spec):
        return format(self.text, format_spec)

    def __eq__(self, other):
        if isinstance(other, str):
            return _spelling(other) == _spelling(self.text)
        return int.__eq__(self, other)

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    __hash__ = enum.IntEnum.__hash__


class NmtCommand(enum.IntEnum):
    """NMT command specifiers (CiA 301 module control)."""

    START = _tables.NMT_COMMAND_START
    STOP = _tables.NMT_COMMAND_STOP
    ENTER_PRE_OPERATIONAL = _tables.NMT_COMMAND_ENTER_PRE_OPERATIONAL
    RESET_NODE = _tables.NMT_COMMAND_RESET_NODE
    RESET_COMMUNICATION = _tables.NMT_COMMAND_RESET_COMMUNICATION

    def __str__(self):
        return self.name.replace("_", " ")

    @classmethod
    def of(cls, command):
        """The command for a number (any byte, sent as given), a command
        name ("START", "RESET NODE" ...), or the name of the state it leads
        to ("OPERATIONAL", "PRE-OPERATIONAL", "STOPPED", "RESET",
        "RESET COMMUNICATION", "INITIALISING"), in any case."""
        if isinstance(command, str):
            found = _COMMAND_NAMES.get(_spelling(command))
            if found is None:
                raise ValueError("no NMT command or state %r; use one of %s, or a command byte"
                                 % (command, ", ".join("'%s'" % n for n in _SHOWN_NAMES)))
            return found
        if isinstance(command, bool) or not isinstance(command, int):
            raise TypeError("an NMT command is a name or a number, not %r" % (command,))
        integer("command", command, 0xFF)
        try:
            return cls(command)
        except ValueError:
            return command


# What `nmt.state = name` and `nmt.send(name)` take.
_SHOWN_NAMES = ("OPERATIONAL", "PRE-OPERATIONAL", "STOPPED", "RESET", "RESET COMMUNICATION")
_COMMAND_NAMES = {
    "OPERATIONAL": NmtCommand.START, "START": NmtCommand.START, "START REMOTE NODE": NmtCommand.START,
    "STOPPED": NmtCommand.STOP, "STOP": NmtCommand.STOP, "STOP REMOTE NODE": NmtCommand.STOP,
    "PRE OPERATIONAL": NmtCommand.ENTER_PRE_OPERATIONAL,
    "ENTER PRE OPERATIONAL": NmtCommand.ENTER_PRE_OPERATIONAL,
    "RESET": NmtCommand.RESET_NODE, "RESET NODE": NmtCommand.RESET_NODE, "INITIALISING": NmtCommand.RESET_NODE,
    "INITIALIZING": NmtCommand.RESET_NODE,
    "RESET COMMUNICATION": NmtCommand.RESET_COMMUNICATION, "RESET COMM": NmtCommand.RESET_COMMUNICATION,
}


class Nmt:
    """NMT of one node (node.nmt), or of every node (master.nmt, node id 0).

        node.nmt.state = "OPERATIONAL"      # sends start remote node
        print(node.nmt.state)               # asks the node: OPERATIONAL
        master.nmt.send("PRE-OPERATIONAL")  # every node
    """

    START = NmtCommand.START
    STOP = NmtCommand.STOP
    ENTER_PRE_OPERATIONAL = NmtCommand.ENTER_PRE_OPERATIONAL
    RESET_NODE = NmtCommand.RESET_NODE
    RESET_COMMUNICATION = NmtCommand.RESET_COMMUNICATION

    def __init__(self, master, node_id):
        self._master = master
        self.node_id = node_id

    @property
    def state(self):
        """Asks the node for its state (a guarding request, answer within
        1000 ms; a node watched by its heartbeat reports its last
        heartbeat's): an NmtState, or the plain number for any other value.
        Setting it sends the NMT command that leads there: "OPERATIONAL",
        "PRE-OPERATIONAL", "STOPPED", "RESET", "RESET COMMUNICATION" (or an
        NmtState, or a command byte)."""
        if self.node_id == 0:
            raise ValueError("the state is asked of one node, not of all")
        state = c_uint8()
        with self._master._node_lock(self.node_id):
            self._master.check("DOV_NMTGetState", self._master.port_address, self.node_id, byref(state),
                               node_id=self.node_id)
        try:
            return NmtState(state.value)
        except ValueError:
            return state.value

    @state.setter
    def state(self, wanted):
        if isinstance(wanted, NmtState):
            wanted = wanted.text
        self.send(wanted)

    def send(self, command):
        """Sends an NMT command: a name (see NmtCommand.of) or a command
        byte. The master's node table follows start, stop and
        pre-operational; a reset makes the master forget the node (add it
        again once it has booted)."""
        command = NmtCommand.of(command)
        with self._master._node_lock(self.node_id):
            self._master.check("DOV_NMTChangeState", self._master.port_address, self.node_id, int(command),
                               node_id=self.node_id or None)
        if command in (NmtCommand.RESET_NODE, NmtCommand.RESET_COMMUNICATION):
            self._master._forget_node(self.node_id)

    send_command = send

    def wait_for_heartbeat(self, timeout=10):
        """Waits for the node's next heartbeat (any frame on 0x700 + id: a
        heartbeat, boot-up or guarding reply) and returns the state it
        reports; TimeoutError when none came within `timeout` seconds."""
        frame = self._next_error_control(timeout, "heartbeat", lambda frame: True)
        state = frame.data[0] & 0x7F
        try:
            return NmtState(state)
        except ValueError:
            return state

    def wait_for_bootup(self, timeout=10):
        """Waits for the node's boot-up message (0x700 + id, state 0);
        TimeoutError when none came within `timeout` seconds."""
        self._next_error_control(timeout, "boot-up", lambda frame: frame.data[0] == 0)

    def _next_error_control(self, timeout, what, wanted):
        if self.node_id == 0:
            raise ValueError("a %s is waited for from one node, not from all" % what)
        with self._master.frames(_tables.NODE_GUARD_BASE + self.node_id) as frames:
            deadline = time.monotonic() + timeout
            while True:
                frame = frames.get(max(0.0, deadline - time.monotonic()))
                if frame is None:
                    raise TimeoutError(message="node %d sent no %s within %g s" % (self.node_id, what, timeout),
                                       node_id=self.node_id)
                if not frame.rtr and frame.data and wanted(frame):
                    return frame

    def start(self):
        self.send(NmtCommand.START)

    def stop(self):
        self.send(NmtCommand.STOP)

    def pre_operational(self):
        self.send(NmtCommand.ENTER_PRE_OPERATIONAL)

    def reset_node(self):
        self.send(NmtCommand.RESET_NODE)

    def reset_communication(self):
        self.send(NmtCommand.RESET_COMMUNICATION)


class Node:
    """A node of a Master (master.add_node(id)): SDO (node.sdo), NMT
    (node.nmt), guarding, heartbeat, PDO set-up and CiA 401 I/O."""

    def __init__(self, master, node_id):
        self.master = master
        self.id = node_id
        self.od = None  # the node's data sheet, when it was added with one
        self.sdo = SdoClient(self)
        self.nmt = Nmt(master, node_id)
        self.tpdo = PdoMaps(self, PdoDirection.TRANSMIT)
        self.rpdo = PdoMaps(self, PdoDirection.RECEIVE)

    @property
    def object_dictionary(self):
        """The node's data sheet (tarnvik.data_sheet.DataSheet), or None."""
        return self.od

    def _entry(self, key, subindex=None):
        """The data sheet's entry for a name ("Vendor-ID", "Identity
        object.Vendor-ID") or an index and sub-index; KeyError without one."""
        if self.od is None:
            raise dictionary.NoDataSheetError(self.id, key)
        return dictionary.find_entry(self.od, key, subindex)

    def __repr__(self):
        return "<tarnvik.Node %d on board %d port %d>" % (self.id, self.master.board, self.master.port)

    def __eq__(self, other):
        return isinstance(other, Node) and other.master is self.master and other.id == self.id

    def __hash__(self):
        return hash((id(self.master), self.id))

    def remove(self):
        """The master forgets the node (nothing is sent)."""
        self.master.remove_node(self.id)

    # ---- watching the node --------------------------------------------------

    def guard(self, guard_time_ms, life_time_factor, period_ms=None):
        """Writes the guard time (0x100C) and life time factor (0x100D) into
        the node and guards it every period_ms (default: the guard time).
        A node silent for guard time x factor is reported once through
        master.emergencies() (Emergency.is_life_guard_error). guard(0, 0)
        stops guarding. A node watched by its heartbeat is not guarded as
        well: WatchConflictError."""
        integer("guard_time_ms", guard_time_ms, 0xFFFF)
        integer("life_time_factor", life_time_factor, 0xFF)
        period = integer("period_ms", guard_time_ms if period_ms is None else period_ms, 0xFFFFFFFF)
        with self.master._node_lock(self.id):
            code = self.master.call("DOV_NMTGuarding", self.master.port_address, self.id, guard_time_ms,
                                    life_time_factor, period)
        if code == 127:
            raise WatchConflictError("DOV_NMTGuarding", self.id, "heartbeat")
        if code:
            raise error_for(code, "DOV_NMTGuarding", self.id)

    def heartbeat(self, producer_ms, consumer_ms):
        """Sets the node's producer heartbeat time (0x1017, ms; 0 turns its
        heartbeat off) and watches its heartbeat with consumer_ms (0 stops
        watching). Every frame of the node on 0x700 + id proves it alive.
        What the watch finds comes through master.emergencies() as an
        Emergency whose heartbeat_event is HeartbeatEvent.LOST (no heartbeat
        within consumer_ms; once, until the node is heard again; the frame
        also goes on the bus) or HeartbeatEvent.REBOOTED (the node reported
        a boot-up by itself).

        Raises WatchConflictError while the node is guarded (guard(0, 0)
        first), NodeAbortedError when the node refuses the producer time (no
        0x1017, or beyond its limits), TimeoutError when it does not answer;
        nothing changed then. Needs a library with DOV_NMTHeartbeat; an
        older one raises UnsupportedError."""
        integer("producer_ms", producer_ms, 0xFFFF)
        integer("consumer_ms", consumer_ms, 0xFFFF)
        with self.master._node_lock(self.id):
            code = self.master.call("DOV_NMTHeartbeat", self.master.port_address, self.id, producer_ms, consumer_ms)
        if code == 127:
            raise WatchConflictError("DOV_NMTHeartbeat", self.id, "guarding")
        if code == 126:
            raise NodeAbortedError("DOV_NMTHeartbeat", self.id, _tables.PRODUCER_HEARTBEAT_TIME, 0,
                                   "its producer heartbeat time, %d ms" % producer_ms)
        if code:
            raise error_for(code, "DOV_NMTHeartbeat", self.id)

    # ---- PDOs ---------------------------------------------------------------

    def install_pdo(self, direction, cob_id, mapping, *, transmission_type=255, inhibit_time=0, event_timer=0):
        """Maps and installs one of the node's PDOs and returns it as a Pdo.

        direction: PdoDirection.RECEIVE ("rx", the node receives it, the
        master sends it) or PdoDirection.TRANSMIT ("tx"); cob_id: 11- or
        29-bit identifier; mapping: (index, subindex, bits) for each mapped
        object, in order (at most 8); transmission_type: 0..255 (254/255
        event driven, 1..240 every n-th SYNC); inhibit_time in 100 us;
        event_timer in ms."""
        direction = PdoDirection.of(direction)
        mapped = [MappedObject.of(entry) for entry in mapping]
        if len(mapped) > 8:
            raise ValueError("a PDO maps at most 8 objects, not %d" % len(mapped))
        integer("cob_id", cob_id, 0x1FFFFFFF, low=1)
        integer("transmission_type", transmission_type, 0xFF)
        integer("inhibit_time", inhibit_time, 0xFFFF)
        integer("event_timer", event_timer, 0xFFFF)
        pa = self.master.port_address

        def install():
            for channel, entry in enumerate(mapped, 1):
                self.master.check("DOV_MappingPDO", pa, self.id, int(direction), cob_id, channel, entry.record(),
                                  node_id=self.id)
            return self.master.call("DOV_InstallPDO", pa, self.id, int(direction), cob_id, transmission_type,
                                    inhibit_time, event_timer, len(mapped))

        with self.master._node_lock(self.id):
            code = install()
            if code == 81:
                # A PDO installed already (one the node had valid at
                # discovery, say) keeps its valid COB-ID while the library
                # writes the new object count, which a CiA 301 device refuses.
                # Taken out of service first, it is set up afresh.
                self.master.check("DOV_RemovePDO", pa, self.id, cob_id, node_id=self.id)
                code = install()
            if code:
                raise error_for(code, "DOV_InstallPDO", self.id)
        pdo = Pdo(self, direction, cob_id, mapped)
        self.master._remember_pdo(pdo)
        return pdo

    def remove_pdo(self, cob_id):
        """Takes the node's PDO with cob_id out of service (disabled, mapping
        cleared, registration forgotten)."""
        with self.master._node_lock(self.id):
            self.master.check("DOV_RemovePDO", self.master.port_address, self.id, cob_id, node_id=self.id)
        self.master._forget_pdo(cob_id)

    # ---- CiA 401 I/O ---------------------------------------------------------
    # By SDO to the profile objects, the channel as the sub-index. These go
    # through the SDO client rather than DOV_ReadDI & co. (the same frames),
    # whose results cannot tell a node's abort from a value.

    def read_di(self, group):
        """Digital inputs, 8-bit group `group` (0x6000)."""
        return self.sdo.read_u8(_tables.DIGITAL_INPUTS_8, group)

    def write_do(self, group, value):
        """Digital outputs, 8-bit group `group` (0x6200)."""
        self.sdo.write_u8(_tables.DIGITAL_OUTPUTS_8, group, value)

    def read_ai(self, channel):
        """Analogue input `channel` (0x6401), a signed 16-bit value."""
        return self.sdo.read_i16(_tables.ANALOGUE_INPUTS_16, channel)

    def write_ao(self, channel, value):
        """Analogue output `channel` (0x6411): -32768..32767, or the raw
        16-bit pattern 0..65535."""
        if isinstance(value, int) and not isinstance(value, bool) and 0x8000 <= value <= 0xFFFF:
            value -= 0x10000
        self.sdo.write_i16(_tables.ANALOGUE_OUTPUTS_16, channel, value)

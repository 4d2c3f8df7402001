"""Control of the simulated board and its simulated CANopen devices, for
tests: put devices on the virtual buses, change their inputs, read what the
master wrote into them, make them misbehave, look at the frames on a bus.

The simulation is the board driver the master library binds (libZandrel.so
/ Zandrel.dll, its ZSim_* functions); it is one world per process. By
default boards 0 and 1 are fitted and port p of board b is alone on bus
b * 4 + p with no devices. A device is either built from options
(add_device) or from an EDS or DCF data sheet (add_device_from_file). A
typical pytest fixture:

    @pytest.fixture
    def network():
        sim.reset()
        device = sim.add_device_from_file(sim.port_bus(0, 1), 5, "drive.eds")
        with tarnvik.Master(0, 1) as master:
            yield master, device
        sim.reset()

A BusMonitor sees every frame on a bus, so that a test can wait for a
device's heartbeat or boot-up instead of sleeping.
"""

import atexit
import collections
import ctypes
import os
import threading
import time
from ctypes import byref, c_char_p, c_int16, c_uint8, c_uint16, c_uint32, c_uint64, c_void_p

from . import _library, data_sheet
from ._values import integer
from .errors import DataSheetError, LibraryNotFoundError, SimulationError, TarnvikError, UnsupportedError
from .frames import Frame, MessageRecord

__all__ = [
    "reset", "set_boards_present", "attach_port", "port_bus", "now_us",
    "inject_frame", "bus_transmit", "sent_frames", "sent_count", "rx_pending", "rx_overruns",
    "set_bus_bit_rate", "frame_bits",
    "ENTRY_POINTS", "fail_next", "fail_always", "call_count", "total_call_count", "clear_call_counts",
    "add_device", "add_device_from_file", "Device", "SentFrame", "BusMonitor",
]

# The driver's entry points in the order of ZANDREL_ENTRY_POINTS: their
# identifiers for failure injection and call counting.
ENTRY_POINTS = (
    "CAN_GetDllVersion", "CAN_ActiveBoard", "CAN_TotalBoard", "CAN_BoardIsActive", "CAN_Reset", "CAN_Init",
    "CAN_Config", "CAN_EnableRxIrq", "CAN_DisableRxIrq", "CAN_RxIrqStatus", "CAN_InstallIrq", "CAN_RemoveIrq",
    "CAN_IrqStatus", "CAN_Status", "CAN_SendMsg", "CAN_RxMsgCount", "CAN_ReceiveMsg", "CAN_ClearSoftBuffer",
    "CAN_ClearDataOverrun", "CAN_OutputByte", "CAN_InputByte", "CAN_GetBoardInf", "CAN_CloseBoard",
)

PROFILES = {"io401": 0, "communication": 1, "empty": 2}
_FLAG_SILENT_BOOT = 0x01
_FLAG_NO_TIME_OBJECT = 0x02
_FLAG_NO_LIFE_GUARD_EMCY = 0x04
_FLAG_STRICT_COB_IDS = 0x08
_FLAG_CURRENT_STACK = 0x10
_FLAG_LSS_NO_STORE = 0x20

ACCESS = {"ro": 0, "wo": 1, "rw": 2, "const": 3}
WHOLE_OBJECT = 0x100

# CiA 301 data type codes for define_object.
BOOLEAN, INTEGER8, INTEGER16, INTEGER32, UNSIGNED8, UNSIGNED16, UNSIGNED32, REAL32 = range(1, 9)
VISIBLE_STRING, OCTET_STRING, DOMAIN = 0x09, 0x0A, 0x0F
INTEGER64, UNSIGNED64 = 0x15, 0x1B


class SentFrame(ctypes.Structure):
    """ZSimFrame: a frame a port sent (or a BusMonitor saw), and when
    (microseconds since the last reset)."""

    _fields_ = [("msg", MessageRecord), ("time_us", c_uint64)]

    @property
    def frame(self):
        return Frame.from_record(self.msg)


class _DeviceOptions(ctypes.Structure):
    _fields_ = [
        ("profile", c_uint32), ("flags", c_uint32), ("receive_pdos", c_uint16), ("transmit_pdos", c_uint16),
        ("digital_inputs", c_uint8), ("digital_outputs", c_uint8), ("analog_inputs", c_uint8),
        ("analog_outputs", c_uint8), ("device_type", c_uint32), ("identity", c_uint32 * 4),
        ("sync_cob_id", c_uint32), ("time_cob_id", c_uint32), ("emcy_cob_id", c_uint32),
        ("domain_size", c_uint32), ("device_name", c_char_p), ("boot_delay_ms", c_uint32),
        ("sdo_timeout_ms", c_uint32),
    ]


class _Misbehaviour(ctypes.Structure):
    _fields_ = [("flags", c_uint32), ("ack_short_by", c_uint8), ("abort_after_segments", c_uint8),
                ("block_size", c_uint8), ("drop_segment", c_uint8), ("abort_code", c_uint32)]


class _SdoReply(ctypes.Structure):
    _fields_ = [("kind", c_uint32), ("abort_code", c_uint32), ("dlc", c_uint8), ("data", c_uint8 * 8)]


_u8, _u16, _u32, _ptr = c_uint8, c_uint16, c_uint32, c_void_p
_FUNCTIONS = {
    "ZSim_Reset": (None, ()),
    "ZSim_SetBoardsPresent": (None, (_u8,)),
    "ZSim_AttachPort": (_u16, (_u8, _u8, _u8)),
    "ZSim_PortBus": (_u8, (_u8, _u8)),
    "ZSim_Now": (c_uint64, ()),
    "ZSim_InjectFrame": (_u16, (_u8, _u8, _ptr)),
    "ZSim_BusTransmit": (_u16, (_u8, _ptr, _u32)),
    "ZSim_TakeSent": (_u32, (_u8, _u8, _ptr, _u32)),
    "ZSim_SentCount": (_u32, (_u8, _u8)),
    "ZSim_RxPending": (_u32, (_u8, _u8)),
    "ZSim_RxOverruns": (_u32, (_u8, _u8)),
    "ZSim_SetBusBitRate": (_u16, (_u8, _u32)),
    "ZSim_FrameBits": (_u32, (_ptr,)),
    "ZSim_FailNext": (None, (_u32, _u16)),
    "ZSim_FailAlways": (None, (_u32, _u16)),
    "ZSim_CallCount": (_u32, (_u32,)),
    "ZSim_TotalCallCount": (_u32, ()),
    "ZSim_ClearCallCounts": (None, ()),
    "ZSim_DeviceDefaultOptions": (None, (_ptr,)),
    "ZSim_AddDevice": (_u32, (_u8, _u8, _ptr)),
    "ZSim_RemoveDevice": (_u32, (_u32,)),
    "ZSim_DeviceState": (_u8, (_u32,)),
    "ZSim_DeviceSetState": (_u32, (_u32, _u8)),
    "ZSim_DevicePowerCycle": (_u32, (_u32,)),
    "ZSim_DeviceSetInput8": (_u32, (_u32, _u8, _u8)),
    "ZSim_DeviceSetInput16": (_u32, (_u32, _u8, c_int16)),
    "ZSim_DeviceGetOutput8": (_u32, (_u32, _u8, _ptr)),
    "ZSim_DeviceGetOutput16": (_u32, (_u32, _u8, _ptr)),
    "ZSim_DeviceReadObject": (_u32, (_u32, _u16, _u8, _ptr, _u32, _ptr)),
    "ZSim_DeviceWriteObject": (_u32, (_u32, _u16, _u8, _ptr, _u32)),
    "ZSim_DeviceDefineObject": (_u32, (_u32, _u16, _u8, _u16, _u8, _u32, _ptr, _u32, _u32)),
    "ZSim_DeviceRemoveObject": (_u32, (_u32, _u16, _u16)),
    "ZSim_DeviceSendEmcy": (_u32, (_u32, _u16, _u8, _ptr)),
    "ZSim_DeviceSetConnected": (_u32, (_u32, _u8)),
    "ZSim_DeviceSetReplyDelay": (_u32, (_u32, _u32, _u32)),
    "ZSim_DeviceSetMisbehaviour": (_u32, (_u32, _ptr)),
    "ZSim_DeviceScriptSdo": (_u32, (_u32, _u32, _u16, _u32, _ptr)),
    "ZSim_DeviceClearSdoScripts": (_u32, (_u32,)),
    "ZSim_AddResponder": (_u32, (_u8, _ptr, _ptr)),
    "ZSim_RemoveResponder": (None, (_u32,)),
}


# Functions that newer simulated drivers have (devices from data sheets, for
# one); the calls that need them raise UnsupportedError without them.
_OPTIONAL_FUNCTIONS = {
    "ZSim_AddDeviceFromFile": (_u32, (_u8, _u8, c_char_p, _ptr, _ptr, _u32)),
    "ZSim_DeviceReboot": (_u32, (_u32,)),
    "ZSim_DeviceSilenceHeartbeat": (_u32, (_u32, _u8)),
    "ZSim_DeviceNodeId": (_u8, (_u32,)),
    "ZSim_DeviceBitTiming": (_u8, (_u32,)),
    "ZSim_SetPortMap": (_u16, (c_char_p,)),
    "ZSim_MapPort": (_u16, (_u8, _u8, c_char_p)),
    "ZSim_AttachCanSocket": (_u16, (_u8, _u8, ctypes.c_ssize_t)),
}


class _Driver:
    def __init__(self, path, handle):
        self.path = path
        self.functions = {}
        missing = []
        for table in (_FUNCTIONS, _OPTIONAL_FUNCTIONS):
            for name, (result, arguments) in table.items():
                try:
                    function = getattr(handle, name)
                except AttributeError:
                    if table is _FUNCTIONS:
                        missing.append(name)
                    continue
                function.restype = result
                function.argtypes = list(arguments)
                self.functions[name] = function
        if missing:
            raise LibraryNotFoundError(
                "the board driver %s is not the simulated board: %s missing" % (path, ", ".join(missing)), [path])


_driver = None
_driver_lock = threading.Lock()


def _f(name):
    global _driver
    if _driver is None:
        with _driver_lock:
            if _driver is None:
                # The driver the master library bound: loaded after the master
                # and from its folder, so that this is the same instance.
                handle, path = _library.default_library().driver_handle()
                _driver = _Driver(path, handle)
    function = _driver.functions.get(name)
    if function is None:
        raise UnsupportedError(name, _driver.path)
    return function


def _check(name, code):
    if code:
        raise SimulationError(name, code)


def _entry_id(entry):
    if isinstance(entry, str):
        try:
            return ENTRY_POINTS.index(entry)
        except ValueError:
            raise ValueError("no driver entry point %r; one of %s" % (entry, ", ".join(ENTRY_POINTS)))
    return entry


def _record(frame):
    return frame.to_record() if isinstance(frame, Frame) else frame


# ---- world ------------------------------------------------------------------

def reset():
    """Back to the default world: every device, responder and BusMonitor
    removed, boards 0 and 1 fitted and inactive, each port alone on its bus,
    logs, failures and counters cleared. No Master may be open."""
    _f("ZSim_Reset")()
    BusMonitor._forget_all()


def set_boards_present(mask):
    """Which boards are fitted: bit b for board b."""
    _f("ZSim_SetBoardsPresent")(mask)


def attach_port(board, port, bus):
    """Moves a port onto bus 1..64 (to put two ports on one bus, say)."""
    _check("ZSim_AttachPort", _f("ZSim_AttachPort")(board, port, bus))


def port_bus(board, port):
    """The bus a port is on."""
    return _f("ZSim_PortBus")(board, port)


def now_us():
    """Microseconds since the last reset, the clock of sent frames."""
    return _f("ZSim_Now")()


# ---- frames -----------------------------------------------------------------

def inject_frame(board, port, frame):
    """Puts a frame into one port's receive FIFO as if it came from the bus."""
    record = _record(frame)
    _check("ZSim_InjectFrame", _f("ZSim_InjectFrame")(board, port, byref(record)))


def bus_transmit(bus, frame):
    """Puts a frame on a bus as a device on it would: every port and device hears it."""
    record = _record(frame)
    _check("ZSim_BusTransmit", _f("ZSim_BusTransmit")(bus, byref(record), 0))


def sent_count(board, port):
    """Frames in the port's sent log."""
    return _f("ZSim_SentCount")(board, port)


def sent_frames(board, port, limit=None):
    """Takes the frames the port has sent, oldest first, as SentFrame
    records (.frame, .time_us); the log is emptied of them."""
    wanted = sent_count(board, port) + 64 if limit is None else limit
    buffer = (SentFrame * max(wanted, 1))()
    taken = _f("ZSim_TakeSent")(board, port, buffer, wanted)
    return list(buffer[:taken])


def rx_pending(board, port):
    return _f("ZSim_RxPending")(board, port)


def rx_overruns(board, port):
    return _f("ZSim_RxOverruns")(board, port)


def set_bus_bit_rate(bus, bits_per_second):
    """Gives a bus time on the wire (0: instant, the default)."""
    _check("ZSim_SetBusBitRate", _f("ZSim_SetBusBitRate")(bus, bits_per_second))


def frame_bits(frame):
    """Bit times the frame takes on a bus, stuff bits and intermission included."""
    record = _record(frame)
    return _f("ZSim_FrameBits")(byref(record))


# ---- failures and counts ---------------------------------------------------------

def fail_next(entry, code):
    """The next call of driver entry point `entry` (a name of ENTRY_POINTS)
    returns `code` without doing anything; 0 cancels."""
    _f("ZSim_FailNext")(_entry_id(entry), code)


def fail_always(entry, code):
    """Every call of the entry point returns `code` until cancelled with 0."""
    _f("ZSim_FailAlways")(_entry_id(entry), code)


def call_count(entry):
    return _f("ZSim_CallCount")(_entry_id(entry))


def total_call_count():
    return _f("ZSim_TotalCallCount")()


def clear_call_counts():
    _f("ZSim_ClearCallCounts")()


# ---- devices ------------------------------------------------------------------

_OPTION_FIELDS = ("receive_pdos", "transmit_pdos", "digital_inputs", "digital_outputs", "analog_inputs",
                  "analog_outputs", "device_type", "sync_cob_id", "time_cob_id", "emcy_cob_id", "domain_size",
                  "boot_delay_ms", "sdo_timeout_ms")


def add_device(bus, node_id, *, profile="io401", silent_boot=False, time_object=True, life_guard_emcy=True,
               strict_cob_ids=False, current_stack=False, device_name=None, identity=None, lss_store=True, **options):
    """Puts a simulated CiA 301 slave with `node_id` on `bus` and returns its
    Device. Without options it is the default CiA 401 I/O device (2 digital
    input and output groups, 4 analogue inputs and outputs, 4 + 4 PDOs,
    domain 0x2000 of 4096 bytes); it sends its boot-up message unless
    silent_boot. Options: profile ("io401", "communication", "empty"),
    time_object (False: no 0x1012; several default devices on one port
    otherwise share the TIME COB-ID 0x100, which the master registers only
    once), life_guard_emcy, strict_cob_ids, current_stack (as current device
    stacks: SDO requests whose DLC is not 8 ignored, no answer to guarding
    requests, a heartbeat every 100 ms), device_name, identity (vendor,
    product, revision, serial), and any of receive_pdos, transmit_pdos,
    digital_inputs, digital_outputs, analog_inputs, analog_outputs,
    device_type, sync_cob_id, time_cob_id, emcy_cob_id, domain_size,
    boot_delay_ms, sdo_timeout_ms. node_id None makes a device without a node
    id (layer setting services only until it is given one: give such devices
    distinct identities). lss_store=False: it refuses LSS store
    configuration (error code 1)."""
    values = _device_options(_OPTION_FIELDS, options, silent_boot=silent_boot, life_guard_emcy=life_guard_emcy,
                             strict_cob_ids=strict_cob_ids, time_object=time_object, current_stack=current_stack)
    if not lss_store:
        values.flags |= _FLAG_LSS_NO_STORE
    values.profile = PROFILES[profile] if isinstance(profile, str) else profile
    if identity is not None:
        values.identity = (c_uint32 * 4)(*identity)
    name = device_name.encode("latin-1") if device_name is not None else None
    values.device_name = name
    if node_id is None:
        node_id = 0xFF  # no node id: it waits for one from the layer setting services
    handle = _f("ZSim_AddDevice")(bus, node_id, byref(values))
    if handle == 0:
        raise SimulationError("ZSim_AddDevice", 3)
    return Device(handle, bus, node_id)


# Room for the reader's message besides the path it names.
_SHEET_ERROR_BYTES = 1024


def add_device_from_file(bus, node_id, path, *, silent_boot=False, life_guard_emcy=True, strict_cob_ids=False,
                         current_stack=False, **options):
    """Puts a simulated slave on `bus` whose object dictionary comes from
    the EDS or DCF file at `path` and returns its Device. Every object of
    the file is an entry with its ParameterValue, else its DefaultValue
    ($NODEID resolved for the node), its access type, PDO mapping flag and
    limits; the PDOs are those the file describes. node_id 1..127, or None
    (or 0) for the NodeID of a DCF's [DeviceComissioning] section. Options:
    silent_boot, life_guard_emcy, strict_cob_ids, current_stack, boot_delay_ms,
    sdo_timeout_ms (the file gives everything else).

    A file that cannot be read or is not a valid data sheet raises
    DataSheetError with the reader's text, e.g. "drive.eds:42: DataType
    0x0099 is not a basic data type (...)", and its path, line and
    problem."""
    integer("bus", bus, 0xFF)
    node_id = integer("node_id", node_id or 0, 0xFF)
    location = os.fspath(path)
    encoded = location if isinstance(location, bytes) else _encode_path(location)
    values = _device_options(("boot_delay_ms", "sdo_timeout_ms"), options, silent_boot=silent_boot,
                             life_guard_emcy=life_guard_emcy, strict_cob_ids=strict_cob_ids,
                             current_stack=current_stack)
    error = ctypes.create_string_buffer(_SHEET_ERROR_BYTES + 2 * len(encoded))
    handle = _f("ZSim_AddDeviceFromFile")(bus, node_id, encoded, byref(values), error, len(error))
    if handle == 0:
        raise DataSheetError(_decode_text(error.value), location)
    if node_id == 0:
        node_id = _commissioned_node_id(location)
    return Device(handle, bus, node_id)


def _device_options(allowed, options, *, silent_boot, life_guard_emcy, strict_cob_ids, time_object=True,
                    current_stack=False):
    values = _DeviceOptions()
    _f("ZSim_DeviceDefaultOptions")(byref(values))
    flags = values.flags
    for flag, wanted in ((_FLAG_SILENT_BOOT, silent_boot), (_FLAG_NO_TIME_OBJECT, not time_object),
                         (_FLAG_NO_LIFE_GUARD_EMCY, not life_guard_emcy), (_FLAG_STRICT_COB_IDS, strict_cob_ids),
                         (_FLAG_CURRENT_STACK, current_stack)):
        flags = flags | flag if wanted else flags & ~flag
    values.flags = flags
    for name, value in options.items():
        if name not in allowed:
            raise TypeError("no option %r; the options are %s" % (name, ", ".join(allowed)))
        setattr(values, name, value)
    return values


# The driver opens the file with the C library's narrow-character functions:
# the file-system encoding on POSIX, the ANSI code page on Windows.
def _encode_path(path):
    return path.encode("mbcs") if os.name == "nt" else os.fsencode(path)


def _decode_text(data):
    return data.decode("mbcs", "replace") if os.name == "nt" else os.fsdecode(data)


def _commissioned_node_id(path):
    """The NodeID of a DCF's [DeviceComissioning] section, which the driver
    took for node id 0 (it read the same file a moment ago), by the same
    reader."""
    try:
        return data_sheet.read(path).file_node_id
    except (TarnvikError, OSError):
        return None


class Device:
    """A simulated device on a bus (from add_device)."""

    def __init__(self, handle, bus, node_id):
        self.handle = handle
        self.bus = bus
        self._node_id = node_id

    def __repr__(self):
        node = "node %d" % self.node_id if self.node_id is not None else "without a node id"
        return "<tarnvik.sim.Device %s on bus %d>" % (node, self.bus)

    @property
    def node_id(self):
        """The node id it has now (the layer setting services may give it
        one); None while it has none."""
        try:
            node_id = _f("ZSim_DeviceNodeId")(self.handle)
        except UnsupportedError:
            node_id = self._node_id
        if node_id == 0:  # removed: what it had
            node_id = self._node_id
        self._node_id = node_id
        return None if node_id == 0xFF else node_id

    def _call(self, name, *arguments):
        _check(name, _f(name)(self.handle, *arguments))

    def remove(self):
        """Takes the device off its bus; it runs no more."""
        self._call("ZSim_RemoveDevice")

    @property
    def state(self):
        """Its NMT state: 0x00 initialising, 0x04 stopped, 0x05 operational,
        0x7F pre-operational (0xFF once removed)."""
        return _f("ZSim_DeviceState")(self.handle)

    def set_state(self, state):
        """Enters 0x04, 0x05 or 0x7F as if the NMT command had come."""
        self._call("ZSim_DeviceSetState", state)

    def power_cycle(self):
        """Every object back to its initial value, boot-up message again."""
        self._call("ZSim_DevicePowerCycle")

    def reboot(self):
        """Restarts the device as one that had stored its parameters: every
        object keeps its value, transfers and PDOs stop, the boot-up message
        goes out and the device is pre-operational; its heartbeat (0x1017)
        runs again from the boot-up (silenced still, if it was)."""
        self._call("ZSim_DeviceReboot")

    def silence_heartbeat(self, silent=True):
        """Silenced, the device sends no heartbeat while it answers and sends
        everything else as before; silence_heartbeat(False) lets it sound
        again (the next one when it is due)."""
        self._call("ZSim_DeviceSilenceHeartbeat", 1 if silent else 0)

    # process image
    def set_digital_input(self, group, value):
        """Digital input group (0x6000 sub `group`); an operational device
        sends the transmit PDOs the change concerns."""
        self._call("ZSim_DeviceSetInput8", group, value)

    def set_analog_input(self, channel, value):
        """Analogue input (0x6401 sub `channel`), -32768..32767."""
        self._call("ZSim_DeviceSetInput16", channel, value)

    def digital_output(self, group):
        value = c_uint8()
        self._call("ZSim_DeviceGetOutput8", group, byref(value))
        return value.value

    def analog_output(self, channel):
        value = c_int16()
        self._call("ZSim_DeviceGetOutput16", channel, byref(value))
        return value.value

    # object dictionary
    def read_object(self, index, subindex=0):
        """The bytes of an entry, whatever its access right."""
        size = c_uint32()
        capacity = 256
        while True:
            buffer = ctypes.create_string_buffer(capacity)
            code = _f("ZSim_DeviceReadObject")(self.handle, index, subindex, buffer, capacity, byref(size))
            if code == 4 and size.value > capacity:  # buffer too small: size tells what is needed
                capacity = size.value
                continue
            _check("ZSim_DeviceReadObject", code)
            return buffer.raw[:size.value]

    def write_object(self, index, subindex, data):
        """Stores bytes into an entry, whatever its access right (numbers
        little-endian); the device reacts as to any change."""
        data = bytes(data)
        self._call("ZSim_DeviceWriteObject", index, subindex, data or None, len(data))

    def define_object(self, index, subindex, data_type, data=b"", *, access="rw", mappable=False, capacity=None):
        """Adds or replaces an entry with a CiA 301 data type code, access
        ("ro", "wo", "rw", "const"), initial value and, for strings and
        domains, the largest size a write may give it."""
        data = bytes(data)
        access = ACCESS[access] if isinstance(access, str) else access
        self._call("ZSim_DeviceDefineObject", index, subindex, data_type, access, 1 if mappable else 0,
                   data or None, len(data), len(data) if capacity is None else capacity)

    def remove_object(self, index, subindex=None):
        """Removes one entry, or the whole object when subindex is None."""
        self._call("ZSim_DeviceRemoveObject", index, WHOLE_OBJECT if subindex is None else subindex)

    # emergencies and behaviours
    def send_emcy(self, error_code, error_register, manufacturer=b""):
        """Signals an emergency (0x1001, 0x1003 and the EMCY frame)."""
        data = bytes(manufacturer)[:5].ljust(5, b"\0")
        self._call("ZSim_DeviceSendEmcy", error_code, error_register, data)

    def set_connected(self, connected):
        """Unplugged, the device hears nothing and nothing it sends arrives."""
        self._call("ZSim_DeviceSetConnected", 1 if connected else 0)

    def set_reply_delay(self, sdo_ms=0, guard_ms=0):
        self._call("ZSim_DeviceSetReplyDelay", sdo_ms, guard_ms)

    MUTE_SDO = 0x01
    NO_BLOCK = 0x02
    BLOCK_ACK_SHORT = 0x04
    BLOCK_ABORT_MID = 0x08
    BLOCK_ABORT_END = 0x10
    BLOCK_SMALL_SIZE = 0x20
    BLOCK_DROP_SEGMENT = 0x40

    def set_misbehaviour(self, flags=0, *, ack_short_by=0, abort_after_segments=0, block_size=0, drop_segment=0,
                         abort_code=0):
        """Makes the SDO server misbehave (flags: Device.MUTE_SDO, NO_BLOCK,
        BLOCK_ACK_SHORT, BLOCK_ABORT_MID, BLOCK_ABORT_END, BLOCK_SMALL_SIZE,
        BLOCK_DROP_SEGMENT); 0 for all off."""
        settings = _Misbehaviour(flags, ack_short_by, abort_after_segments, block_size, drop_segment, abort_code)
        self._call("ZSim_DeviceSetMisbehaviour", byref(settings))

    ANY_INDEX = 0x10000
    ANY_SUB = 0x100

    def script_abort(self, index, subindex=None, abort_code=0x08000000, times=0):
        """Initiate requests for the entry (subindex None: every sub-index;
        index Device.ANY_INDEX: every SDO request) are aborted with
        abort_code, the next `times` of them (0: until cleared)."""
        self._script(index, subindex, times, _SdoReply(0, abort_code, 0))

    def script_frame(self, index, subindex, data, times=0):
        """Such requests are answered with the frame `data` (0..8 bytes)."""
        data = bytes(data)
        self._script(index, subindex, times, _SdoReply(1, 0, len(data), (c_uint8 * 8)(*data)))

    def script_silence(self, index, subindex=None, times=0):
        """Such requests get no answer at all."""
        self._script(index, subindex, times, _SdoReply(2, 0, 0))

    def _script(self, index, subindex, times, reply):
        self._call("ZSim_DeviceScriptSdo", index, self.ANY_SUB if subindex is None else subindex, times, byref(reply))

    def clear_sdo_scripts(self):
        self._call("ZSim_DeviceClearSdoScripts")


# ---- watching a bus -------------------------------------------------------------

_ON_FRAME = ctypes.CFUNCTYPE(None, c_void_p, c_uint32, c_uint8, ctypes.POINTER(MessageRecord), c_uint64)
_ON_TICK = ctypes.CFUNCTYPE(None, c_void_p, c_uint32, c_uint8, c_uint64)
_ON_REMOVE = ctypes.CFUNCTYPE(None, c_void_p)


class _ResponderOps(ctypes.Structure):
    _fields_ = [("on_frame", _ON_FRAME), ("on_tick", _ON_TICK), ("on_remove", _ON_REMOVE)]


class BusMonitor:
    """Every frame on a bus from the moment it is made, as a device on the
    bus would hear it: what the ports send and what the devices send.

        with sim.BusMonitor(bus) as monitor:
            device.reboot()
            boot = monitor.wait_for(lambda frame: frame.cob_id == 0x705, timeout=2)

    The frames are kept (the newest `limit`) until taken by wait_for() or
    take(). The monitor runs until closed (also by leaving the with block,
    by sim.reset() and at the end of the process).
    """

    _live = set()
    _live_lock = threading.Lock()

    def __init__(self, bus, limit=100000):
        self.bus = integer("bus", bus, 0xFF)
        self._frames = collections.deque(maxlen=limit)
        self._condition = threading.Condition()
        # The driver calls these until the responder is removed: they stay
        # referenced (here, and the monitor in _live) until then.
        self._ops = _ResponderOps(on_frame=_ON_FRAME(self._on_frame))
        self._responder = _f("ZSim_AddResponder")(self.bus, byref(self._ops), None)
        if self._responder == 0:
            raise SimulationError("ZSim_AddResponder", 1100)
        with BusMonitor._live_lock:
            BusMonitor._live.add(self)

    def _on_frame(self, context, responder, bus, record, time_us):
        # On a simulation or master thread; must not block.
        entry = SentFrame(MessageRecord.from_buffer_copy(record.contents), time_us)
        with self._condition:
            self._frames.append(entry)
            self._condition.notify_all()

    def take(self):
        """The frames seen since the last look, oldest first, as SentFrame
        records (.frame, .time_us)."""
        with self._condition:
            taken = list(self._frames)
            self._frames.clear()
        return taken

    def wait_for(self, match, timeout=5.0):
        """Waits until a frame that `match` accepts has come and returns it
        (a SentFrame); the frames before it are passed over and taken, the
        ones after it stay. `match` is a COB-ID or a function of a Frame.
        None when none came within `timeout` seconds."""
        accepts = match if callable(match) else (lambda frame: frame.cob_id == match)
        deadline = time.monotonic() + timeout
        with self._condition:
            while True:
                while self._frames:
                    entry = self._frames.popleft()
                    if accepts(entry.frame):
                        return entry
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self._responder == 0:
                    return None
                self._condition.wait(remaining)

    def close(self):
        """Stops watching; the frames kept stay readable."""
        with BusMonitor._live_lock:
            if self not in BusMonitor._live:
                return
            BusMonitor._live.discard(self)
        _f("ZSim_RemoveResponder")(self._responder)
        self._stopped()

    def _stopped(self):
        with self._condition:
            self._responder = 0
            self._condition.notify_all()

    @classmethod
    def _forget_all(cls):
        # After ZSim_Reset, which removed every responder.
        with cls._live_lock:
            stopped, cls._live = cls._live, set()
        for monitor in stopped:
            monitor._stopped()

    @classmethod
    def _close_all(cls):
        with cls._live_lock:
            live = list(cls._live)
        for monitor in live:
            monitor.close()

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, traceback):
        self.close()
        return False

    def __repr__(self):
        return "<tarnvik.sim.BusMonitor bus %d%s>" % (self.bus, "" if self._responder else " closed")


# No callback may reach an interpreter that is shutting down.
atexit.register(BusMonitor._close_all)

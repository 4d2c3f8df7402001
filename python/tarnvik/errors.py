"""Exceptions of the package, the names of the library's codes and the texts
of CiA 301 SDO abort codes."""

import builtins
import os

__all__ = [
    "TarnvikError",
    "TimeoutError",
    "SdoAbortedError",
    "SdoProtocolError",
    "LibraryNotFoundError",
    "UnsupportedError",
    "SimulationError",
    "DataSheetError",
    "WatchConflictError",
    "NodeAbortedError",
    "code_name",
    "abort_text",
]

# Return codes of the master library (tarnvik.h) and of the simulated board
# driver (zandrel.h, sim.h), with what they mean.
_CODES = {
    0: ("DOV_OK", "success"),
    2: ("DOV_ERR_BOARD_NOT_ACTIVE", "the board is not active"),
    11: ("DOV_ERR_BAUD", "baud-rate index outside 1..8"),
    50: ("DOV_ERR_NOT_RUNNING", "no master runs on the port"),
    52: ("DOV_ERR_NODE_NO_ANSWER", "the node did not answer the guarding request within 1000 ms"),
    53: ("DOV_ERR_SENTINEL", "the node-list sentinel cannot be removed"),
    54: ("DOV_NODE_USABLE", "the node is known already"),
    55: ("DOV_ERR_NODE_UNKNOWN", "the node is not in the port's node table"),
    56: ("DOV_ERR_NODE_ID", "node id 0 or above 127"),
    60: ("DOV_ERR_NO_THREAD", "a worker thread could not be started"),
    61: ("DOV_ERR_THREAD_RESUME", "a worker thread could not be resumed"),
    62: ("DOV_ERR_THREAD_SUSPEND", "a worker thread could not be suspended"),
    63: ("DOV_ERR_THREAD_END", "a worker thread could not be ended"),
    64: ("DOV_ERR_THREAD_EXIT_CODE", "a worker thread's exit code could not be read"),
    65: ("DOV_ERR_THREAD_CLOSE", "a worker thread's handle could not be closed"),
    70: ("DOV_ERR_COBID_TAKEN", "the COB-ID is registered already"),
    72: ("DOV_ERR_NO_EMCY", "no emergency message waiting"),
    73: ("DOV_ERR_NODE_STOPPED", "the node is stopped"),
    74: ("DOV_ERR_NO_PDO_NUMBER", "no PDO number free on the node"),
    75: ("DOV_ERR_PDO_COBID_REFUSED", "PDO COB-ID refused"),
    76: ("DOV_ERR_PDO_MAPPING", "the node refused a PDO mapping write"),
    77: ("DOV_ERR_PDO_DISABLE", "the node refused to disable the PDO"),
    78: ("DOV_ERR_PDO_NOT_REGISTERED", "the COB-ID is not registered as a PDO"),
    79: ("DOV_ERR_NOT_RX_PDO", "the COB-ID is registered for the node, but not as a receive PDO"),
    80: ("DOV_ERR_NOT_TX_PDO", "the COB-ID is registered for the node, but not as a transmit PDO"),
    81: ("DOV_ERR_PDO_MAP_COUNT", "mapped-object count above 8, or refused by the node"),
    82: ("DOV_ERR_NO_PDO_FRAME", "no PDO frame waiting"),
    90: ("DOV_SEG_UPLOAD_OPEN", "segmented upload open"),
    91: ("DOV_SEG_DOWNLOAD_OPEN", "segmented download open"),
    92: ("DOV_BLOCK_UPLOAD_OPEN", "block upload open"),
    93: ("DOV_BLOCK_DOWNLOAD_OPEN", "block download open"),
    94: ("DOV_ERR_BLOCK_UPLOAD_END", "block upload: end frame where a sub-block was due"),
    95: ("DOV_ERR_BLOCK_ACK_SEQ", "block download: fewer segments acknowledged than sent"),
    96: ("DOV_ERR_BLOCK_UPLOAD", "block upload: server abort or unexpected frame"),
    97: ("DOV_ERR_BLOCK_DOWNLOAD", "block download: server abort or unexpected answer"),
    98: ("DOV_ERR_NOTHING_TO_SEND", "nothing to send"),
    100: ("DOV_ERR_TIMEOUT", "no answer in time"),
    120: ("DOV_ERR_NO_DRIVER", "the board driver library could not be bound"),
    121: ("DOV_ERR_BAD_PORT", "no such port (board 0..7, port 1..4)"),
    122: ("DOV_ERR_NO_MEMORY", "out of memory"),
    123: ("DOV_ERR_NULL_POINTER", "a required pointer is null"),
    124: ("DOV_ERR_ARGUMENT", "an argument is out of range"),
    126: ("DOV_ERR_NODE_ABORTED", "the node aborted the SDO write the service made"),
    127: ("DOV_ERR_WATCHED_OTHERWISE", "the node is guarded or watched by its heartbeat already"),
    140: ("DOV_LSS_REFUSED", "the device refused the layer setting service"),
    141: ("DOV_ERR_LSS_SCAN_LOST", "the device being scanned by Fastscan stopped answering"),
    150: ("DOV_ERR_BOOT_DESCRIPTION", "the network description cannot be read"),
    151: ("DOV_ERR_BOOT_RUNNING", "a boot runs on the port already"),
    152: ("DOV_ERR_NO_BOOT", "no boot on the port"),
    1001: ("ZANDREL_ERR_NO_BOARD", "no board fitted there"),
    1002: ("ZANDREL_ERR_NOT_ACTIVE", "the board has not been activated"),
    1003: ("ZANDREL_ERR_BAD_PORT", "port number outside 1..4"),
    1004: ("ZANDREL_ERR_PORT_NOT_INIT", "the port is not initialised"),
    1005: ("ZANDREL_ERR_BAUD", "baud index 0 or above 8"),
    1006: ("ZANDREL_ERR_NOT_CONFIGURED", "the port has no bit rate yet"),
    1007: ("ZANDREL_ERR_RX_EMPTY", "no frame waiting"),
    1008: ("ZANDREL_ERR_NULL", "a required pointer is null"),
    1009: ("ZANDREL_ERR_IRQ", "interrupt handling not installed, or installed already"),
    1010: ("ZANDREL_ERR_BAD_FRAME", "malformed frame"),
    1100: ("ZSIM_ERR_BAD_BUS", "bus number outside 1..64"),
    1101: ("ZSIM_ERR_TX_FULL", "the timed bus's transmit queue is full"),
}

# CiA 301 SDO abort codes.
_ABORT_TEXTS = {
    0x05030000: "Toggle bit not alternated",
    0x05040000: "SDO protocol timed out",
    0x05040001: "Client/server command specifier not valid or unknown",
    0x05040002: "Invalid block size",
    0x05040003: "Invalid sequence number",
    0x05040004: "CRC error",
    0x05040005: "Out of memory",
    0x06010000: "Unsupported access to an object",
    0x06010001: "Attempt to read a write only object",
    0x06010002: "Attempt to write a read only object",
    0x06020000: "Object does not exist in the object dictionary",
    0x06040041: "Object cannot be mapped to the PDO",
    0x06040042: "The number and length of the objects to be mapped would exceed PDO length",
    0x06040043: "General parameter incompatibility reason",
    0x06040047: "General internal incompatibility in the device",
    0x06060000: "Access failed due to a hardware error",
    0x06070010: "Data type does not match, length of service parameter does not match",
    0x06070012: "Data type does not match, length of service parameter too high",
    0x06070013: "Data type does not match, length of service parameter too low",
    0x06090011: "Sub-index does not exist",
    0x06090030: "Invalid value for parameter",
    0x06090031: "Value of parameter written too high",
    0x06090032: "Value of parameter written too low",
    0x06090036: "Maximum value is less than minimum value",
    0x060A0023: "Resource not available: SDO connection",
    0x08000000: "General error",
    0x08000020: "Data cannot be transferred or stored to the application",
    0x08000021: "Data cannot be transferred or stored to the application because of local control",
    0x08000022: "Data cannot be transferred or stored to the application because of the present device state",
    0x08000023: "Object dictionary dynamic generation fails or no object dictionary is present",
    0x08000024: "No data available",
}


def code_name(code):
    """The name of a library or driver code, e.g. 55 -> "DOV_ERR_NODE_UNKNOWN"."""
    entry = _CODES.get(code)
    return entry[0] if entry else "UNKNOWN_CODE"


def code_description(code):
    entry = _CODES.get(code)
    return entry[1] if entry else "a code of the board driver"


def abort_text(abort_code):
    """The CiA 301 text of an SDO abort code."""
    return _ABORT_TEXTS.get(abort_code, "unknown abort code")


class TarnvikError(Exception):
    """A failure of a master library call or of the package itself.

    code: the library's (or the driver's) return code, or None for a fault
    the package found itself (see name). name: the code's name, e.g.
    "DOV_ERR_NODE_UNKNOWN", or the package's own name for the fault.
    """

    def __init__(self, code, name, message=None):
        self.code = code
        self.name = name
        self.message = message or (code_description(code) if code is not None else name)
        Exception.__init__(self, code, name)

    def __str__(self):
        if self.code is None:
            return self.message
        return "%s (%d %s)" % (self.message, self.code, self.name)


class TimeoutError(TarnvikError, builtins.TimeoutError):
    """Code 100: no answer within the time-out. Also a built-in TimeoutError."""

    def __init__(self, code=100, name="DOV_ERR_TIMEOUT", message=None):
        TarnvikError.__init__(self, code, name, message)

    __str__ = TarnvikError.__str__


class SdoAbortedError(TarnvikError):
    """The node answered an SDO request with an abort.

    abort_code: the CiA 301 abort code; text: its meaning; node_id, index,
    subindex: the transfer it ended. code is None (the library call itself
    succeeded)."""

    def __init__(self, abort_code, node_id=None, index=None, subindex=None):
        self.abort_code = abort_code
        self.text = abort_text(abort_code)
        self.node_id = node_id
        self.index = index
        self.subindex = subindex
        where = ""
        if index is not None:
            where = " of 0x%04X:%02X" % (index, subindex or 0)
        who = "node %d" % node_id if node_id is not None else "the node"
        TarnvikError.__init__(
            self, None, "SDO_ABORTED",
            "%s aborted the SDO transfer%s: 0x%08X %s" % (who, where, abort_code, self.text))


class SdoProtocolError(TarnvikError):
    """The node answered in a way the SDO protocol does not allow (code None),
    or a transfer step gave a code where none was due."""

    def __init__(self, message, code=None):
        TarnvikError.__init__(self, None, "SDO_PROTOCOL", message)
        self.library_code = code


class LibraryNotFoundError(TarnvikError, OSError):
    """The master library could not be found or loaded; the message names
    every place that was tried."""

    def __init__(self, message, tried=()):
        self.tried = list(tried)
        TarnvikError.__init__(self, None, "LIBRARY_NOT_FOUND", message)

    __str__ = TarnvikError.__str__


class UnsupportedError(TarnvikError, NotImplementedError):
    """The loaded master library (or simulated driver) lacks the function a
    call needs: it is older than the package."""

    def __init__(self, export, library_path):
        self.export = export
        TarnvikError.__init__(
            self, None, "EXPORT_MISSING",
            "%s has no %s; this call needs a newer library" % (library_path, export))


class SimulationError(TarnvikError):
    """A simulation control call failed: code is its result (a device code
    1..4, a driver code, or the CiA 301 abort code an object access met)."""

    def __init__(self, function, code):
        names = {1: ("ZSIM_DEVICE_ERR_NO_DEVICE", "no device has this handle"),
                 2: ("ZSIM_DEVICE_ERR_NULL", "a required pointer is null"),
                 3: ("ZSIM_DEVICE_ERR_ARGUMENT", "an argument is out of range"),
                 4: ("ZSIM_DEVICE_ERR_BUFFER", "the output buffer is too small")}
        if code in names:
            name, text = names[code]
        elif code in _ABORT_TEXTS:
            name, text = "SDO_ABORT_CODE", "0x%08X %s" % (code, _ABORT_TEXTS[code])
        else:
            name, text = code_name(code), code_description(code)
        TarnvikError.__init__(self, code, name, "%s failed: %s" % (function, text))


class DataSheetError(SimulationError):
    """The simulation could not make a device from a data sheet: the file
    cannot be read or is not a valid EDS/DCF (or bus or node id are out of
    range). text: the reader's whole message, as "path:line: problem";
    path: the file; line: the line it names (None for a problem of the whole
    file); problem: the text after the place."""

    def __init__(self, text, path):
        self.text = text
        self.path = path
        self.line = None
        problem = text
        place = os.fsdecode(path) if isinstance(path, bytes) else path
        if place and text.startswith(place + ":"):
            problem = text[len(place) + 1:].lstrip()
            number, separator, rest = problem.partition(":")
            if separator and number.isdigit():
                self.line, problem = int(number), rest.lstrip()
        self.problem = problem
        TarnvikError.__init__(self, None, "DATA_SHEET", text or "the data sheet %s was refused" % place)


class WatchConflictError(TarnvikError):
    """Code 127: a node is either guarded or watched by its heartbeat, and
    the call asked for the other watch; nothing was sent. Stop the present
    one first (node.guard(0, 0) or node.heartbeat(producer_ms, 0))."""

    def __init__(self, function, node_id, watched_by):
        self.node_id = node_id
        self.watched_by = watched_by  # "guarding" or "heartbeat"
        TarnvikError.__init__(
            self, 127, code_name(127),
            "%s: node %d is watched by its %s already; a node is guarded or watched by its heartbeat, not both"
            % (function, node_id, watched_by))


class NodeAbortedError(TarnvikError):
    """Code 126: the node aborted the SDO write that a service made (the
    producer heartbeat time of DOV_NMTHeartbeat, say); nothing changed. The
    library does not report the abort code. node_id, index, subindex: the
    entry written."""

    def __init__(self, function, node_id, index, subindex, what):
        self.node_id = node_id
        self.index = index
        self.subindex = subindex
        TarnvikError.__init__(
            self, 126, code_name(126),
            "%s: node %d aborted the write of %s (0x%04X:%02X)" % (function, node_id, what, index, subindex))


class LssRefusedError(TarnvikError):
    """Code 140: a device answered a layer setting service (configure
    node-id or bit timing, store) with an error code. error_code: CiA 305's
    (1: node id out of range, bit rate or storing not supported; 2: storage
    medium access error; 255: the manufacturer's, detailed in
    specific_error)."""

    def __init__(self, function, error_code, specific_error):
        self.error_code = error_code
        self.specific_error = specific_error
        detail = ("manufacturer's error %d" % specific_error) if error_code == 255 else ("error code %d" % error_code)
        TarnvikError.__init__(self, 140, code_name(140), "%s: the device refused it (%s)" % (function, detail))


def error_for(code, function):
    """The exception for a failing call's code (never called with 0)."""
    if code == 100:
        return TimeoutError(message="%s: no answer in time" % function)
    if 90 <= code <= 93:
        # A transfer step that should have been continued inside the package.
        return SdoProtocolError("%s gave the continuation code %d (%s) where none was due"
                                % (function, code, code_name(code)), code)
    return TarnvikError(code, code_name(code), "%s: %s" % (function, code_description(code)))

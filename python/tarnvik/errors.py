"""Exceptions of the package, the names of the library's codes and the texts
of CiA 301 SDO abort codes."""

import builtins
import os

from . import _tables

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

# Return codes of the master library (tarnvik.h) and of the board driver
# (zandrel.h, sim.h), with what they mean; CiA 301 SDO abort codes.
_CODES = _tables.CODES
_ABORT_TEXTS = {code: text for code, (name, text) in _tables.ABORT_CODES.items()}


def code_name(code):
    """The name of a library or driver code, e.g. 55 -> "DOV_ERR_NODE_UNKNOWN"."""
    entry = _CODES.get(code)
    return entry[0] if entry else "UNKNOWN_CODE"


def code_description(code):
    entry = _CODES.get(code)
    return entry[1] if entry else _tables.DRIVER_CODE_TEXT


def abort_text(abort_code):
    """The CiA 301 text of an SDO abort code."""
    return _ABORT_TEXTS.get(abort_code, _tables.UNKNOWN_ABORT_TEXT)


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
        names = _tables.DEVICE_CONTROL_CODES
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

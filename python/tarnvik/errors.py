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
    "UnknownNodeError",
    "SizeMismatchError",
    "SdoWarning",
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


def code_value(name):
    """The value of a library or driver code by its name, e.g.
    "DOV_ERR_TIMEOUT" -> 100 (KeyError for a name of no table)."""
    return _CODE_VALUES[name]


_CODE_VALUES = {name: code for code, (name, text) in _CODES.items()}


def code_description(code):
    entry = _CODES.get(code)
    return entry[1] if entry else _tables.DRIVER_CODE_TEXT


def abort_text(abort_code):
    """The CiA 301 text of an SDO abort code."""
    return _ABORT_TEXTS.get(abort_code, _tables.UNKNOWN_ABORT_TEXT)


def entry_text(index, subindex, name=None):
    """How an object entry is named in messages: 0x1018:01, with its name
    from a data sheet when one is known ("0x1018:01 'Vendor-ID'")."""
    if index is None:
        return ""
    text = "0x%04X" % index if subindex is None else "0x%04X:%02X" % (index, subindex)
    return "%s '%s'" % (text, name) if name else text


def _place(node_id, index=None, subindex=None, entry_name=None):
    """"node 5, 0x1000:00" for a message, or "" when neither is known."""
    parts = []
    if node_id is not None:
        parts.append("node %d" % node_id)
    if index is not None:
        parts.append(entry_text(index, subindex, entry_name))
    return ", ".join(parts)


class TarnvikError(Exception):
    """A failure of a master library call or of the package itself.

    code: the library's (or the driver's) return code, or None for a fault
    the package found itself (see name). name: the code's name, e.g.
    "DOV_ERR_NODE_UNKNOWN", or the package's own name for the fault.
    function: the export that gave the code (None for the package's own
    faults); node_id, index, subindex: the node and object entry the call
    was about, where it had them (else None).
    """

    def __init__(self, code, name, message=None, *, function=None, node_id=None, index=None, subindex=None):
        self.code = code
        self.name = name
        self.message = message or (code_description(code) if code is not None else name)
        self.function = function
        self.node_id = node_id
        self.index = index
        self.subindex = subindex
        Exception.__init__(self, self.message)

    @property
    def description(self):
        """What the code means, in words ("" for the package's own faults)."""
        return code_description(self.code) if self.code is not None else ""

    def __str__(self):
        if self.code is None:
            return self.message
        return "%s (%d %s)" % (self.message, self.code, self.name)

    def __repr__(self):
        code = self.name if self.code is None else "%d %s" % (self.code, self.name)
        return "%s(%s: %r)" % (type(self).__name__, code, self.message)

    def __reduce__(self):
        # Keyword state survives pickling (multiprocessing, pytest-xdist).
        return _rebuild, (type(self), self.__dict__)


def _rebuild(cls, state):
    error = cls.__new__(cls)
    Exception.__init__(error, state.get("message"))
    error.__dict__.update(state)
    return error


class TimeoutError(TarnvikError, builtins.TimeoutError):
    """Code 100: no answer within the time-out. Also a built-in TimeoutError.
    node_id, index and subindex name what went unanswered where known."""

    def __init__(self, code=100, name="DOV_ERR_TIMEOUT", message=None, **where):
        TarnvikError.__init__(self, code, name, message, **where)

    __str__ = TarnvikError.__str__
    __repr__ = TarnvikError.__repr__


class SdoAbortedError(TarnvikError):
    """The node answered an SDO request with an abort.

    abort_code: the CiA 301 abort code; text: its meaning; node_id, index,
    subindex: the transfer it ended. code is None (the library call itself
    succeeded)."""

    def __init__(self, abort_code, node_id=None, index=None, subindex=None, entry_name=None):
        self.abort_code = abort_code
        self.text = abort_text(abort_code)
        where = ""
        if index is not None:
            where = " of " + entry_text(index, subindex or 0, entry_name)
        who = "node %d" % node_id if node_id is not None else "the node"
        TarnvikError.__init__(
            self, None, "SDO_ABORTED",
            "%s aborted the SDO transfer%s: 0x%08X %s" % (who, where, abort_code, self.text),
            node_id=node_id, index=index, subindex=subindex)

    def __repr__(self):
        where = _place(self.node_id, self.index, self.subindex)
        return "SdoAbortedError(0x%08X %r%s)" % (self.abort_code, self.text, ", " + where if where else "")


class SdoProtocolError(TarnvikError):
    """The node answered in a way the SDO protocol does not allow (code None),
    or a transfer step gave a code where none was due."""

    def __init__(self, message, code=None, **where):
        TarnvikError.__init__(self, None, "SDO_PROTOCOL", message, **where)
        self.library_code = code


class UnknownNodeError(TarnvikError, KeyError):
    """Code 55: the master does not know the node (never added, removed, or
    reset). Also a KeyError, as for master[node_id]."""

    def __init__(self, node_id, message=None, function=None):
        TarnvikError.__init__(self, 55, "DOV_ERR_NODE_UNKNOWN",
                              message or "node %s is not known to the master (add it with add_node)" % node_id,
                              function=function, node_id=node_id)

    __str__ = TarnvikError.__str__
    __repr__ = TarnvikError.__repr__


class SizeMismatchError(TarnvikError, ValueError):
    """A typed read of an entry whose size is not the type's: the object
    holds `size` bytes, the type (`type_name`) has `expected`. Nothing of
    the value is returned (a u16 read of a 4-byte object must not give its
    low half)."""

    def __init__(self, node_id, index, subindex, size, expected, type_name, entry_name=None):
        self.size = size
        self.expected = expected
        self.type_name = type_name
        TarnvikError.__init__(
            self, None, "SIZE_MISMATCH", "%s: the object holds %d byte%s, %s has %d"
            % (_place(node_id, index, subindex, entry_name), size, "" if size == 1 else "s", type_name, expected),
            node_id=node_id, index=index, subindex=subindex)


class SdoWarning(UserWarning):
    """An SDO answer taken as it was clearly meant, though CiA 301 allows it
    to mean otherwise (an expedited upload without size indication, say)."""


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
        self.watched_by = watched_by  # "guarding" or "heartbeat"
        TarnvikError.__init__(
            self, 127, code_name(127),
            "%s: node %d is watched by its %s already; a node is guarded or watched by its heartbeat, not both"
            % (function, node_id, watched_by), function=function, node_id=node_id)


class NodeAbortedError(TarnvikError):
    """Code 126: the node aborted the SDO write that a service made (the
    producer heartbeat time of DOV_NMTHeartbeat, say); nothing changed. The
    library does not report the abort code. node_id, index, subindex: the
    entry written."""

    def __init__(self, function, node_id, index, subindex, what):
        TarnvikError.__init__(
            self, 126, code_name(126),
            "%s: node %d aborted the write of %s (0x%04X:%02X)" % (function, node_id, what, index, subindex),
            function=function, node_id=node_id, index=index, subindex=subindex)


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


def error_for(code, function, node_id=None, index=None, subindex=None, entry_name=None):
    """The exception for a failing call's code (never called with 0),
    naming the node and object entry the call was about where given:
    "DOV_SDOReadData, node 5, 0x1000:00: no answer in time (100 DOV_ERR_TIMEOUT)"."""
    where = dict(function=function, node_id=node_id, index=index, subindex=subindex)
    place = _place(node_id, index, subindex, entry_name)
    prefix = "%s, %s" % (function, place) if place else function
    if code == 100:
        return TimeoutError(message="%s: no answer in time" % prefix, **where)
    if 90 <= code <= 93:
        # A transfer step that should have been continued inside the package.
        return SdoProtocolError("%s gave the continuation code %d (%s) where none was due"
                                % (prefix, code, code_name(code)), code, **where)
    if code == 55:
        return UnknownNodeError(node_id, "%s: %s" % (prefix, code_description(code)), function=function)
    return TarnvikError(code, code_name(code), "%s: %s" % (prefix, code_description(code)), **where)

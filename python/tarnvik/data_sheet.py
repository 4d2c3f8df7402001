"""Data sheets (EDS and DCF), read by the project's own reader: the C library
libTarnvikSheet.so (TarnvikSheet.dll) that the tool and the simulated devices
use too, through ctypes. Reading only.

    from tarnvik import data_sheet

    sheet = data_sheet.read("drive.eds", node_id=5)
    for warning in sheet.warnings:
        print(warning)                       # drive.eds:67: SubNumber=4 but ...
    identity = sheet["Identity object"]      # by name, or sheet[0x1018]
    vendor = identity["Vendor-ID"]           # or identity[1], sheet["0x1018sub1"]
    vendor.data_type, vendor.type_name, vendor.access, vendor.pdo_mapping
    vendor.default()                         # the value, $NODEID taking node 5
    vendor.low_limit, vendor.high_limit      # None when the file gives none

A file that cannot be read raises DataSheetReadError, whose errors list every
problem the reader found (file, line, problem). The library is looked for
beside the master library that TARNVIK_LIBRARY names (when set: only
there), else beside the package, else by the system's library search.
"""

import ctypes
import os
import struct
import threading
import weakref
from collections import namedtuple
from ctypes import POINTER, byref, c_char_p, c_int32, c_uint8, c_uint16, c_uint32, c_uint64, c_void_p

from ._library import ENVIRONMENT_VARIABLE, PACKAGE_DIR
from .errors import DataSheetError, LibraryNotFoundError

__all__ = ["read", "read_text", "DataSheet", "DataObject", "Entry", "Diagnostic", "DataSheetReadError", "library"]

OK, ERR_NULL, ERR_NOT_READ, ERR_POSITION, ERR_ABSENT, ERR_BUFFER, ERR_VALUE, ERR_TYPE, ERR_MEMORY = range(9)
WARNING, ERROR = 0, 1
VALUE_DEFAULT, VALUE_PARAMETER, VALUE_LOW_LIMIT, VALUE_HIGH_LIMIT, VALUE_INITIAL = range(5)
WHOLE_OBJECT = 0xFFFFFFFF
KINDS = ("boolean", "signed", "unsigned", "real", "visible_string", "octet_string", "unicode_string", "domain")


class _DiagnosticInfo(ctypes.Structure):
    _fields_ = [("file", c_char_p), ("line", c_uint32), ("problem", c_char_p), ("text", c_char_p)]


class _ObjectInfo(ctypes.Structure):
    _fields_ = [("index", c_uint16), ("object_type", c_uint8), ("compact_sub_obj", c_uint8),
                ("data_type", c_uint16), ("listed", c_uint8), ("reserved", c_uint8), ("obj_flags", c_uint32),
                ("entry_count", c_uint32), ("line", c_uint32), ("name", c_char_p), ("list", c_char_p),
                ("object_type_name", c_char_p)]


class _EntryInfo(ctypes.Structure):
    _fields_ = [("index", c_uint16), ("sub", c_uint8), ("access", c_uint8), ("data_type", c_uint16),
                ("type_kind", c_uint8), ("type_size", c_uint8), ("pdo_mapping", c_uint8), ("readable", c_uint8),
                ("writable", c_uint8), ("uses_node_id", c_uint8), ("obj_flags", c_uint32), ("line", c_uint32),
                ("name", c_char_p), ("type_name", c_char_p), ("access_name", c_char_p), ("denotation", c_char_p),
                ("default_text", c_char_p), ("parameter_text", c_char_p), ("low_limit_text", c_char_p),
                ("high_limit_text", c_char_p)]


_u8, _u16, _u32, _p, _text = c_uint8, c_uint16, c_uint32, c_void_p, c_char_p
_FUNCTIONS = {
    "EDS_ReadFile": (_p, (_text,)),
    "EDS_ReadText": (_p, (_text, _u32, _text)),
    "EDS_Free": (None, (_p,)),
    "EDS_IsRead": (_u32, (_p,)),
    "EDS_DiagnosticCount": (_u32, (_p, _u32)),
    "EDS_Diagnostic": (_u32, (_p, _u32, _u32, POINTER(_DiagnosticInfo))),
    "EDS_ObjectCount": (_u32, (_p,)),
    "EDS_Object": (_u32, (_p, _u32, POINTER(_ObjectInfo))),
    "EDS_Entry": (_u32, (_p, _u32, _u32, POINTER(_EntryInfo))),
    "EDS_EntryValue": (_u32, (_p, _u32, _u32, _u32, _u8, _p, _u32, POINTER(_u32))),
    "EDS_EntryKeyCount": (_u32, (_p, _u32, _u32)),
    "EDS_EntryKey": (_u32, (_p, _u32, _u32, _u32, POINTER(_text), POINTER(_text))),
    "EDS_Lookup": (_u32, (_p, _text, POINTER(_u32), POINTER(_u32), _p, _u32)),
    "EDS_Info": (_text, (_p, _text, _text)),
    "EDS_InfoNumber": (_u32, (_p, _text, _text, POINTER(c_uint64))),
    "EDS_Comments": (_text, (_p,)),
    "EDS_NodeId": (_u32, (_p,)),
    "EDS_DummyUsage": (_u32, (_p, _u16)),
    "EDS_EncodeValue": (_u32, (_u16, _text, _u8, _p, _u32, POINTER(_u32), _p, _u32)),
    "EDS_CompareValues": (_u32, (_u16, _p, _u32, _p, _u32, POINTER(c_int32))),
}


class DataSheetReadError(DataSheetError):
    """The reader could not read the file. errors: every problem it found
    (Diagnostic), in line order; warnings: what it would have assumed.
    text, path, line and problem are those of the first error."""

    def __init__(self, path, errors, warnings):
        self.errors = errors
        self.warnings = warnings
        DataSheetError.__init__(self, str(errors[0]) if errors else "%s cannot be read" % path, path)
        if len(errors) > 1:
            self.message = "%s (and %d more errors)" % (errors[0], len(errors) - 1)


class Diagnostic(namedtuple("Diagnostic", "file line problem")):
    """A warning or error: line 0 is the file as a whole."""

    def __str__(self):
        return "%s:%d: %s" % (self.file, self.line, self.problem) if self.line else "%s: %s" % (self.file,
                                                                                                 self.problem)


def _decode_text(raw):
    return raw.decode("utf-8", "replace") if raw is not None else None


class _SheetLibrary:
    def __init__(self, path):
        windows = os.name == "nt"
        loader = ctypes.WinDLL if windows else ctypes.CDLL
        self.path = path
        self._handle = loader(path)
        for name, (result, arguments) in _FUNCTIONS.items():
            function = getattr(self._handle, name)
            function.restype = result
            function.argtypes = list(arguments)
            setattr(self, name[4:], function)


_library = None
_library_lock = threading.Lock()


def _file_name():
    return "TarnvikSheet.dll" if os.name == "nt" else "libTarnvikSheet.so"


def library():
    """The reader's library, loaded once (LibraryNotFoundError naming every
    place tried when it is not found)."""
    global _library
    with _library_lock:
        if _library is not None:
            return _library
        name = _file_name()
        configured = os.environ.get(ENVIRONMENT_VARIABLE)
        if configured:
            folder = configured if os.path.isdir(configured) else os.path.dirname(configured)
            places = [("beside %s=%s" % (ENVIRONMENT_VARIABLE, configured), os.path.join(folder, name))]
        else:
            places = [("beside the package", os.path.join(PACKAGE_DIR, name)), ("the system's library search", name)]
        tried = []
        for description, location in places:
            if os.path.dirname(location) and not os.path.exists(location):
                tried.append("%s (%s): no such file" % (description, location))
                continue
            try:
                _library = _SheetLibrary(location)
                return _library
            except (OSError, AttributeError) as error:
                tried.append("%s (%s): %s" % (description, location, error))
        raise LibraryNotFoundError("the data sheet reader (%s) was not found; looked: %s" % (name, "; ".join(tried)),
                                   tried)


def read(path, node_id=None):
    """Reads the data sheet at `path`. node_id (1..127) resolves $NODEID in
    its values; without it a DCF's NodeID does."""
    lib = library()
    handle = lib.ReadFile(os.fsencode(os.fspath(path)))
    return _sheet(lib, handle, os.fspath(path), node_id)


def read_text(text, name="text", node_id=None):
    """Reads a data sheet from its text (str, or bytes as in a file)."""
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    lib = library()
    return _sheet(lib, lib.ReadText(data, len(data), name.encode("utf-8")), name, node_id)


def _sheet(lib, handle, path, node_id):
    if not handle:
        raise MemoryError("the data sheet reader ran out of memory")
    if node_id is not None and not 1 <= node_id <= 127:
        lib.Free(handle)
        raise ValueError("node id %r is outside 1..127" % (node_id,))

    def said(kind):
        found = []
        info = _DiagnosticInfo()
        for position in range(lib.DiagnosticCount(handle, kind)):
            lib.Diagnostic(handle, kind, position, byref(info))
            found.append(Diagnostic(_decode_text(info.file), info.line, _decode_text(info.problem)))
        return found

    warnings, errors = said(WARNING), said(ERROR)
    if not lib.IsRead(handle):
        lib.Free(handle)
        raise DataSheetReadError(path, errors, warnings)
    return DataSheet(lib, handle, path, warnings, node_id)


class DataSheet:
    """A data sheet that was read: its objects in file order, its warnings,
    its information keys. sheet[0x1018], sheet["Identity object"] and
    sheet["0x1018sub4"] give an object or an entry."""

    def __init__(self, lib, handle, path, warnings, node_id):
        self._lib = lib
        self._handle = handle
        self._finalizer = weakref.finalize(self, lib.Free, handle)
        self.path = path
        self.warnings = warnings
        self.file_node_id = lib.NodeId(handle) or None
        self.node_id = node_id if node_id is not None else self.file_node_id
        self.objects = [DataObject(self, position) for position in range(lib.ObjectCount(handle))]
        self._by_index = {o.index: o for o in self.objects}
        comments = _decode_text(lib.Comments(handle)) or ""
        self.comments = comments.splitlines()

    def __len__(self):
        return len(self.objects)

    def __iter__(self):
        return iter(self.objects)

    def __contains__(self, key):
        if isinstance(key, int):
            return key in self._by_index
        try:
            self.lookup(key)
            return True
        except KeyError:
            return False

    def __getitem__(self, key):
        if isinstance(key, int):
            try:
                return self._by_index[key]
            except KeyError:
                raise KeyError("no object 0x%04X in %s" % (key, self.path)) from None
        return self.lookup(key)

    def get(self, key, default=None):
        try:
            return self[key]
        except KeyError:
            return default

    def lookup(self, reference):
        """An object or entry as a user writes it: a name only one object or
        sub-object has, "0x1017", "0x1018sub4", "0x1018.4". KeyError with the
        reader's reason otherwise."""
        objects, entries = c_uint32(), c_uint32()
        problem = ctypes.create_string_buffer(512)
        code = self._lib.Lookup(self._handle, str(reference).encode("utf-8"), byref(objects), byref(entries),
                                ctypes.cast(problem, c_void_p), len(problem))
        if code != OK:
            raise KeyError(_decode_text(problem.value))
        found = self.objects[objects.value]
        return found if entries.value == WHOLE_OBJECT else found.entries[entries.value]

    def info(self, section, key):
        """A key of [FileInfo], [DeviceInfo], [DeviceComissioning] and the
        like as text, or None."""
        return _decode_text(self._lib.Info(self._handle, section.encode("utf-8"), key.encode("utf-8")))

    def info_number(self, section, key):
        """Such a key as a number, or None when absent, empty or no number."""
        value = c_uint64()
        code = self._lib.InfoNumber(self._handle, section.encode("utf-8"), key.encode("utf-8"), byref(value))
        return value.value if code == OK else None

    def dummy_usage(self, data_type):
        """Whether [DummyUsage] lets data type 1..7 be mapped as a dummy."""
        return bool(self._lib.DummyUsage(self._handle, data_type))

    def __repr__(self):
        return "<tarnvik.data_sheet.DataSheet %s: %d objects, %d warnings>" % (self.path, len(self.objects),
                                                                               len(self.warnings))


class DataObject:
    """An object: a VAR or DOMAIN (one entry, sub-index 0), an ARRAY or
    RECORD (its sub-objects). obj[1] and obj["Vendor-ID"] give an entry."""

    def __init__(self, sheet, position):
        info = _ObjectInfo()
        sheet._lib.Object(sheet._handle, position, byref(info))
        self.sheet = sheet
        self.index = info.index
        self.name = _decode_text(info.name)
        self.object_type = _decode_text(info.object_type_name)
        self.data_type = info.data_type or None
        self.list = _decode_text(info.list)
        self.listed = bool(info.listed)
        self.obj_flags = info.obj_flags
        self.compact_sub_obj = info.compact_sub_obj
        self.line = info.line
        self.entries = [Entry(sheet, position, entry) for entry in range(info.entry_count)]

    def __len__(self):
        return len(self.entries)

    def __iter__(self):
        return iter(self.entries)

    def __getitem__(self, key):
        for entry in self.entries:
            if (entry.sub == key) if isinstance(key, int) else (entry.name.strip().lower() == str(key).strip().lower()):
                return entry
        raise KeyError("0x%04X %s has no sub-object %r in %s" % (self.index, self.name, key, self.sheet.path))

    def __repr__(self):
        return "<DataObject 0x%04X %s %s>" % (self.index, self.object_type, self.name)


class Entry:
    """An entry: index, sub, name, data_type (its code), type_name, kind
    (KINDS), size (bytes; 0 for strings and domains), access ("ro", "wo",
    "rw", "rwr", "rww", "const"), readable, writable, pdo_mapping, obj_flags,
    denotation, keys (the section's keys the reader does not interpret) and
    the values as written (default_text, parameter_text, low_limit_text,
    high_limit_text; None when not given)."""

    def __init__(self, sheet, object_position, position):
        lib, handle = sheet._lib, sheet._handle
        info = _EntryInfo()
        lib.Entry(handle, object_position, position, byref(info))
        self.sheet = sheet
        self._at = (object_position, position)
        self.index, self.sub = info.index, info.sub
        self.name = _decode_text(info.name)
        self.data_type = info.data_type
        self.type_name = _decode_text(info.type_name)
        self.kind = KINDS[info.type_kind]
        self.size = info.type_size
        self.access = _decode_text(info.access_name)
        self.readable, self.writable = bool(info.readable), bool(info.writable)
        self.pdo_mapping = bool(info.pdo_mapping)
        self.uses_node_id = bool(info.uses_node_id)
        self.obj_flags = info.obj_flags
        self.line = info.line
        self.denotation = _decode_text(info.denotation)
        self.default_text = _decode_text(info.default_text)
        self.parameter_text = _decode_text(info.parameter_text)
        self.low_limit_text = _decode_text(info.low_limit_text)
        self.high_limit_text = _decode_text(info.high_limit_text)
        self.keys = {}
        name, value = c_char_p(), c_char_p()
        for key in range(lib.EntryKeyCount(handle, object_position, position)):
            lib.EntryKey(handle, object_position, position, key, byref(name), byref(value))
            self.keys[_decode_text(name.value)] = _decode_text(value.value)

    @property
    def factor(self):
        """The section's Factor key as a number (a maker's own key), or None."""
        for key, value in self.keys.items():
            if key.lower() == "factor":
                try:
                    return float(value.split(";")[0])
                except ValueError:
                    return None
        return None

    def _bytes(self, which, node_id):
        node = node_id if node_id is not None else self.sheet.node_id
        if node is None:
            if self.uses_node_id and which != VALUE_LOW_LIMIT and which != VALUE_HIGH_LIMIT:
                raise ValueError("the value of 0x%04X:%02X (%s) adds $NODEID: give a node id"
                                 % (self.index, self.sub, self.name))
            node = 1
        lib, handle = self.sheet._lib, self.sheet._handle
        size = c_uint32()
        code = lib.EntryValue(handle, self._at[0], self._at[1], which, node, None, 0, byref(size))
        if code == ERR_ABSENT:
            return None
        buffer = ctypes.create_string_buffer(max(size.value, 1))
        code = lib.EntryValue(handle, self._at[0], self._at[1], which, node, ctypes.cast(buffer, c_void_p),
                              size.value, byref(size))
        return buffer.raw[:size.value] if code == OK else None

    def default_bytes(self, node_id=None):
        """DefaultValue as the bytes a device holds, or None."""
        return self._bytes(VALUE_DEFAULT, node_id)

    def value_bytes(self, node_id=None):
        """A DCF's ParameterValue as bytes, or None."""
        return self._bytes(VALUE_PARAMETER, node_id)

    def initial_bytes(self, node_id=None):
        """What a device holds at start: ParameterValue, else DefaultValue,
        else zeros (strings and domains: empty)."""
        return self._bytes(VALUE_INITIAL, node_id)

    def default(self, node_id=None):
        data = self.default_bytes(node_id)
        return None if data is None else self.decode(data)

    def value(self, node_id=None):
        data = self.value_bytes(node_id)
        return None if data is None else self.decode(data)

    def initial(self, node_id=None):
        return self.decode(self.initial_bytes(node_id))

    @property
    def low_limit(self):
        data = self._bytes(VALUE_LOW_LIMIT, None)
        return None if data is None else self.decode(data)

    @property
    def high_limit(self):
        data = self._bytes(VALUE_HIGH_LIMIT, None)
        return None if data is None else self.decode(data)

    def decode(self, data):
        """A value's bytes as Python: bool, int, float, str (strings) or
        bytes (octet strings, domains)."""
        data = bytes(data)
        if self.kind == "boolean":
            return bool(data[0]) if data else False
        if self.kind in ("signed", "unsigned"):
            return int.from_bytes(data[:self.size], "little", signed=self.kind == "signed")
        if self.kind == "real":
            return struct.unpack("<f" if self.size == 4 else "<d", data[:self.size])[0]
        if self.kind == "visible_string":
            try:
                return data.decode("utf-8")
            except UnicodeDecodeError:
                return data.decode("latin-1")
        if self.kind == "unicode_string":
            return data.decode("utf-16-le", "replace")
        return data

    def encode(self, value, node_id=None):
        """The bytes of a value for this entry: a Python value, or text as a
        data sheet writes it ("0x1A", "$NODEID+0x180", hex pairs). ValueError
        when it is no value of the type."""
        if isinstance(value, (bytes, bytearray)) and self.kind in ("octet_string", "domain"):
            return bytes(value)
        if isinstance(value, bool):
            value = int(value)
        if isinstance(value, float):
            text = repr(value)
        elif isinstance(value, (bytes, bytearray)):
            text = bytes(value).hex()
        else:
            text = str(value)
        node = node_id if node_id is not None else (self.sheet.node_id or 1)
        lib = self.sheet._lib
        size = c_uint32()
        problem = ctypes.create_string_buffer(256)
        data = text.encode("utf-8")
        code = lib.EncodeValue(self.data_type, data, node, None, 0, byref(size), ctypes.cast(problem, c_void_p),
                               len(problem))
        if code == ERR_BUFFER or (code == OK and size.value == 0):
            buffer = ctypes.create_string_buffer(max(size.value, 1))
            code = lib.EncodeValue(self.data_type, data, node, ctypes.cast(buffer, c_void_p), size.value,
                                   byref(size), None, 0)
            if code == OK:
                return buffer.raw[:size.value]
        raise ValueError("bad value for %s %r: %s" % (self.type_name, value, _decode_text(problem.value)))

    def within_limits(self, data):
        """Whether a value's bytes lie within LowLimit..HighLimit (True when
        the file gives none)."""
        lib = self.sheet._lib
        order = c_int32()
        data = bytes(data)
        for which, wrong in ((VALUE_LOW_LIMIT, -1), (VALUE_HIGH_LIMIT, 1)):
            limit = self._bytes(which, None)
            if limit is None:
                continue
            if lib.CompareValues(self.data_type, data, len(data), limit, len(limit), byref(order)) == OK \
                    and order.value == wrong:
                return False
        return True

    def __repr__(self):
        return "<Entry 0x%04X:%02X %s %s %s>" % (self.index, self.sub, self.name, self.type_name, self.access)

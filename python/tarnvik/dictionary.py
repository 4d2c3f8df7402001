"""A node's object dictionary from its data sheet, reached by SDO by name:

    node = master.add_node(5, "drive.eds")          # or a DCF
    node.sdo["Producer heartbeat time"].raw = 100    # coded as the sheet's UNSIGNED16
    node.sdo["Identity object"]["Vendor-ID"].raw     # or node.sdo[0x1018][1]
    node.sdo["Identity object.Vendor-ID"].raw        # a sub-object by its qualified name
    node.sdo["Analogue input 1"].phys                # raw times the sheet's factor
    node.sdo["Operating mode"].desc = "Velocity"     # the value a description names

The sheet comes from the project's one reader (tarnvik.data_sheet); its type
decides how a value is coded, and a write outside its LowLimit..HighLimit is
refused before anything is sent. Without a sheet the SDO client's typed
calls (read_u16, write_u32 ...) take index, sub-index and type explicitly.
"""

import os
import re

from . import data_sheet
from ._values import entry_bytes
from .errors import TarnvikError

__all__ = ["load", "find_entry", "SdoVariable", "SdoRecord"]

# A maker's own keys of an entry's section that describe its values
# ("Value1=Velocity" or "ValueDescription1=Velocity").
_DESCRIPTION_KEY = re.compile(r"^value(?:description)?(0x[0-9a-f]+|\d+)$", re.IGNORECASE)


def load(source, node_id):
    """The data sheet for a node: a path (EDS or DCF, read for `node_id`) or
    a DataSheet read already."""
    if isinstance(source, data_sheet.DataSheet):
        return source
    if isinstance(source, (str, bytes, os.PathLike)):
        return data_sheet.read(source, node_id=node_id)
    raise TypeError("a data sheet is a path or a tarnvik.data_sheet.DataSheet, not %r" % (source,))


def find(sheet, key):
    """An object (DataObject) or entry (Entry) of the sheet: by index, by a
    name only one object or sub-object has, by "0x1018sub1" or "0x1018:1",
    or by "Parent.Sub" (an object's name, a dot, a sub-object's name)."""
    if isinstance(key, bool) or not isinstance(key, (int, str)):
        raise TypeError("an object is named by its index or its name, not %r" % (key,))
    if isinstance(key, int):
        return sheet[key]
    try:
        return sheet.lookup(key)
    except KeyError as unknown:
        parent, dot, sub = key.rpartition(".")
        if dot:
            try:
                found = sheet.lookup(parent)
            except KeyError:
                raise unknown from None
            if isinstance(found, data_sheet.DataObject):
                return found[sub]
        raise


def find_entry(sheet, key, subindex=None):
    """The entry that `key` (and `subindex`, a number or a sub-object's
    name) designates; KeyError when it is none, or an ARRAY or RECORD named
    as a whole without its sub-object."""
    found = find(sheet, key)
    if isinstance(found, data_sheet.Entry):
        if subindex not in (None, 0, found.sub):
            raise KeyError("%s is a sub-object already; no sub-index %r to add" % (_shown(found), subindex))
        return found
    if found.object_type in ("VAR", "DOMAIN") and subindex in (None, 0):
        return found.entries[0]
    if subindex is None:
        raise KeyError("0x%04X '%s' is an %s: name one of its sub-objects" % (found.index, found.name,
                                                                               found.object_type))
    return found[subindex]


def _shown(entry):
    return "0x%04X:%02X '%s'" % (entry.index, entry.sub, entry.name)


def descriptions(entry):
    """The value descriptions the sheet gives for an entry: {value: text}."""
    found = {}
    for key, text in entry.keys.items():
        match = _DESCRIPTION_KEY.match(key)
        if match:
            found[int(match.group(1), 0)] = text
    return found


class SdoVariable:
    """One entry of the node's object dictionary, read and written by SDO in
    its sheet's type. raw: the value (int, bool, float, str or bytes); phys:
    raw times the sheet's factor; desc: the value's description; data: its
    bytes. read(fmt) and write(value, fmt) with fmt "raw", "phys", "desc"."""

    def __init__(self, sdo, entry):
        self.sdo = sdo
        self.od = entry
        self.index = entry.index
        self.subindex = entry.sub
        self.name = entry.name

    def __repr__(self):
        return "<SdoVariable %s %s of node %d>" % (_shown(self.od), self.od.type_name, self.sdo._node.id)

    # ---- bytes ---------------------------------------------------------------------

    @property
    def data(self):
        """The entry's bytes as the node holds them (checked against the
        sheet's size for fixed-size types)."""
        entry = self.od
        node = self.sdo._node
        data, sized = self.sdo._upload(self.index, self.subindex)
        if not entry.size:
            return data  # strings and domains: whatever their length
        return entry_bytes(data, sized, entry.size, node.id, self.index, self.subindex, entry.type_name, entry.name)

    @data.setter
    def data(self, data):
        self.sdo.download(self.index, self.subindex, bytes(data))

    # ---- values -------------------------------------------------------------------

    @property
    def raw(self):
        return self.od.decode(self.data)

    @raw.setter
    def raw(self, value):
        entry = self.od
        try:
            data = entry.encode(value)
        except ValueError as bad:
            raise ValueError("%s of node %d: %s" % (_shown(entry), self.sdo._node.id, bad)) from None
        if not entry.within_limits(data):
            raise ValueError("%s of node %d: %r is outside the data sheet's limits %s..%s; nothing was sent"
                             % (_shown(entry), self.sdo._node.id, value, _limit(entry.low_limit),
                                _limit(entry.high_limit)))
        self.sdo.download(self.index, self.subindex, data)

    @property
    def phys(self):
        factor = self.od.factor
        raw = self.raw
        return raw * factor if factor and isinstance(raw, (int, float)) and not isinstance(raw, bool) else raw

    @phys.setter
    def phys(self, value):
        factor = self.od.factor
        if factor:
            value = value / factor
            if self.od.kind in ("signed", "unsigned"):
                value = int(round(value))
        self.raw = value

    @property
    def desc(self):
        """The description of the value the node holds (its number as text
        when the sheet describes it not)."""
        raw = self.raw
        return descriptions(self.od).get(raw, str(raw))

    @desc.setter
    def desc(self, text):
        for value, description in descriptions(self.od).items():
            if description.strip().lower() == str(text).strip().lower():
                self.raw = value
                return
        known = ", ".join("%r" % d for d in descriptions(self.od).values()) or "none"
        raise ValueError("%s describes no value as %r (its descriptions: %s)" % (_shown(self.od), text, known))

    def read(self, fmt="raw"):
        return getattr(self, _format(fmt))

    def write(self, value, fmt="raw"):
        setattr(self, _format(fmt), value)


def _format(fmt):
    if fmt not in ("raw", "phys", "desc"):
        raise ValueError("a format is 'raw', 'phys' or 'desc', not %r" % (fmt,))
    return fmt


def _limit(value):
    return "" if value is None else value


class SdoRecord:
    """An ARRAY or RECORD of the node's object dictionary: its sub-objects
    by sub-index or name (record[1], record["Vendor-ID"])."""

    def __init__(self, sdo, data_object):
        self.sdo = sdo
        self.od = data_object
        self.index = data_object.index
        self.name = data_object.name

    def __getitem__(self, key):
        try:
            return SdoVariable(self.sdo, self.od[key])
        except KeyError:
            raise KeyError("0x%04X '%s' has no sub-object %r" % (self.index, self.name, key)) from None

    def __iter__(self):
        return (SdoVariable(self.sdo, entry) for entry in self.od)

    def __len__(self):
        return len(self.od)

    def __contains__(self, key):
        try:
            self.od[key]
            return True
        except KeyError:
            return False

    def values(self):
        return list(self)

    def __repr__(self):
        return "<SdoRecord 0x%04X '%s' of node %d>" % (self.index, self.name, self.sdo._node.id)


class NoDataSheetError(TarnvikError, KeyError):
    """node.sdo[...] of a node added without a data sheet."""

    def __init__(self, node_id, key):
        TarnvikError.__init__(
            self, None, "NO_DATA_SHEET",
            "node %d has no data sheet, so %r has no name or type: add the node with one "
            "(master.add_node(%d, 'drive.eds')) or use the typed calls (node.sdo.read_u16(index, sub))"
            % (node_id, key, node_id), node_id=node_id)

    __str__ = TarnvikError.__str__

"""Checks of the numbers a caller passes, before they reach ctypes (which
would silently cut them to the width of the C argument), and of the size of
what a node answers."""

import warnings

from .errors import SdoWarning, SizeMismatchError


def integer(name, value, high, low=0):
    """`value` when it is an integer within low..high; else ValueError."""
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        shown = (lambda n: "0x%X" % n) if high > 0xFFFF else str
        raise ValueError("%s must be an integer %s..%s, not %r" % (name, shown(low), shown(high), value))
    return value


def entry_bytes(data, sized, size, node_id, index, subindex, type_name, entry_name=None):
    """An entry's bytes for a type of `size` bytes; SizeMismatchError when
    they are not that many. An expedited answer without size indication
    (`sized` False; many device stacks send no other) carries 4 bytes
    whatever the entry holds: the type's bytes are taken when the others are
    0, so that the value is the entry's, with an SdoWarning; other bytes set
    show that the entry is larger than the type."""
    if len(data) == size:
        return data
    if not sized and len(data) > size and not any(data[size:]):
        warnings.warn("node %d, 0x%04X:%02X: the expedited answer gives no size; read as %s"
                      % (node_id, index, subindex, type_name), SdoWarning, stacklevel=4)
        return data[:size]
    raise SizeMismatchError(node_id, index, subindex, len(data), size, type_name, entry_name=entry_name)

"""Checks of the numbers a caller passes, before they reach ctypes (which
would silently cut them to the width of the C argument)."""


def integer(name, value, high, low=0):
    """`value` when it is an integer within low..high; else ValueError."""
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        shown = (lambda n: "0x%X" % n) if high > 0xFFFF else str
        raise ValueError("%s must be an integer %s..%s, not %r" % (name, shown(low), shown(high), value))
    return value

"""Which CAN interface a port of the board is: chosen in code.

    tarnvik.Master(board=0, port=1, channel="slcan:/dev/ttyACM0@115200")
    tarnvik.Master(board=0, port=2, interface="socketcan", channel="can0")

Without either the port is what the driver's port map says (the
ZANDREL_PORTS environment variable, read when the driver is loaded;
simulated when it names the port not). A mapping made in code is the map's
entry for that one port (grammar in zandrel.h: "sim",
"slcan:DEVICE[@SPEED]", "socketcan:INTERFACE"); the driver applies it when
the Master opens the port, and forgets it again when the board is closed.
"""

import os
from ctypes import c_char_p, c_uint8, c_uint16

from .errors import TarnvikError, UnsupportedError, code_value, error_for

__all__ = ["INTERFACES", "port_mapping", "map_port"]

INTERFACES = ("sim", "slcan", "socketcan")

_PORT_OPEN = code_value("ZANDREL_ERR_PORT_OPEN")


def port_mapping(interface=None, channel=None):
    """The port map entry for `interface` and `channel`, or None when both
    are None. channel alone is a whole entry ("slcan:/dev/ttyACM0@115200",
    "socketcan:can0", "sim"); with an interface it is the device or
    interface name (an SLCAN line speed after "@")."""
    if interface is None and channel is None:
        return None
    if channel is not None and not isinstance(channel, str):
        raise TypeError("channel is a text such as 'slcan:/dev/ttyACM0@115200', not %r" % (channel,))
    if interface is None:
        interface, separator, channel = channel.partition(":")
        if not separator:
            channel = None
    if interface not in INTERFACES:
        raise ValueError("unknown interface %r: one of %s" % (interface, ", ".join(INTERFACES)))
    if interface == "sim":
        if channel:
            raise ValueError("the simulated port takes no channel, not %r" % (channel,))
        return "sim"
    if not channel:
        raise ValueError("interface %r needs a channel (%s)" % (
            interface, "a serial device: /dev/ttyACM0, COM5" if interface == "slcan" else "an interface: can0"))
    if "," in channel:
        raise ValueError("a channel cannot hold ',': %r" % (channel,))
    return "%s:%s" % (interface, channel)


def map_port(library, board, port, mapping):
    """Puts `mapping` (None: the map read at load) in force for the port
    (ZSim_MapPort). Raises TarnvikError with the driver's code."""
    handle, path = library.driver_handle()
    try:
        function = handle.ZSim_MapPort
    except AttributeError:
        raise UnsupportedError("ZSim_MapPort", path)
    function.restype = c_uint16
    function.argtypes = [c_uint8, c_uint8, c_char_p]
    # The driver opens devices with the C library's narrow-character calls.
    encoded = None if mapping is None else (mapping.encode("mbcs") if os.name == "nt" else os.fsencode(mapping))
    code = function(board, port, encoded)
    if code == _PORT_OPEN:
        raise TarnvikError(code, "ZANDREL_ERR_PORT_OPEN",
                           "board %d port %d cannot become %s: it is still open as before (its board stays active "
                           "while another Master uses it)" % (board, port, mapping or "what the port map says"))
    if code:
        raise error_for(code, "ZSim_MapPort (board %d port %d = %s)" % (board, port, mapping))

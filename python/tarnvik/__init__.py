"""Tarnvik: a CANopen master for multi-port CAN boards, from Python.

    import tarnvik

    with tarnvik.Master(board=0, port=1, baud="1M") as master:
        node = master.add_node(5)
        print(node.sdo.read_str(0x1008))
        node.nmt.start()

The package drives the Tarnvik master library (libTarnvik.so, Tarnvik.dll)
through ctypes; see tarnvik.sim for the simulated board's control and
tarnvik.data_sheet for EDS and DCF files. Failing
calls raise TarnvikError (code, name), SdoAbortedError (abort_code, text),
TimeoutError, or for heartbeat and guarding WatchConflictError and
NodeAbortedError.
"""

from ._library import Library, open_library, default_library
from .emcy import Emergency, HeartbeatEvent
from .errors import (DataSheetError, LibraryNotFoundError, LssRefusedError, NodeAbortedError, SdoAbortedError,
                     SdoProtocolError, SdoWarning, SimulationError, SizeMismatchError, TarnvikError, TimeoutError,
                     UnknownNodeError, UnsupportedError, WatchConflictError, abort_text, code_name)
from .frames import Frame
from .boot import Boot, BootEvent
from .lss import Lss, LssAddress
from .master import Baud, Master
from .node import Nmt, NmtCommand, NmtState, Node
from .pdo import MappedObject, Pdo, PdoDirection, PdoFrame
from .pdo_maps import PdoConfigurationError, PdoMap, PdoMaps, PdoVariable
from .listener import FrameIterator, ReceivedFrame
from .scanner import Scanner, ScanResult
from . import data_sheet, sim

__version__ = "1.2.0"

RX = PdoDirection.RECEIVE
TX = PdoDirection.TRANSMIT

__all__ = [
    "Master", "Node", "Nmt", "NmtState", "NmtCommand", "Baud", "Pdo", "PdoDirection", "PdoFrame", "MappedObject", "RX", "TX",
    "PdoMaps", "PdoMap", "PdoVariable", "PdoConfigurationError", "FrameIterator", "ReceivedFrame",
    "Scanner", "ScanResult",
    "Frame", "Emergency", "HeartbeatEvent", "Library", "open_library", "default_library", "library_version",
    "TarnvikError", "TimeoutError", "SdoAbortedError", "SdoProtocolError", "LibraryNotFoundError",
    "UnsupportedError", "SimulationError", "DataSheetError", "WatchConflictError", "NodeAbortedError",
    "UnknownNodeError", "SizeMismatchError", "SdoWarning",
    "Lss", "LssAddress", "LssRefusedError", "Boot", "BootEvent",
    "abort_text", "code_name",
]


def library_version():
    """The master library's version (DOV_GetVersion), e.g. 1.2."""
    return default_library().version()

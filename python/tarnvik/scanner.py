"""Finding the nodes on the bus: master.scan() and master.scanner.

    print(master.scan())                      # [2, 5, 9]: the ids that answered
    master.scanner.search()                   # the same, into scanner.nodes
    for node_id in master.scanner.nodes:
        print(master.scanner.results[node_id])

One implementation for everyone: the master library's node scan
(DOV_ScanNodes), which the tool's scan uses too. Every id is asked at once,
by a guarding request and an SDO upload of its device type (0x1000); an id
is found when it answers either, or sends a heartbeat or boot-up meanwhile.
The master's node table does not change: add the nodes found with
master.add_node.
"""

from collections import namedtuple
from ctypes import c_uint8

from . import _tables
from ._values import integer
from .node import NmtState

__all__ = ["Scanner", "ScanResult"]

_SDO, _SDO_ABORT, _ERROR_CONTROL = _tables.SCAN_SDO, _tables.SCAN_SDO_ABORT, _tables.SCAN_ERROR_CONTROL
_RECORDS, _RECORD_SIZE = _tables.SCAN_RECORDS, _tables.SCAN_RECORD_SIZE
_NO_STATE = 0xFF  # no error control frame came


class ScanResult(namedtuple("ScanResult", "node_id sdo sdo_aborted error_control state device_type")):
    """What one node answered: sdo (it answered the upload of its device
    type), sdo_aborted (with an abort), error_control (a guarding reply,
    heartbeat or boot-up came), state (its NMT state, an NmtState or the
    number, None when no such frame came), device_type (None without it)."""


class Scanner:
    """master.scanner: search() asks the ids and fills nodes and results."""

    def __init__(self, master):
        self._master = master
        self.nodes = []    # the ids found by the last search, in order
        self.results = {}  # id -> ScanResult

    def search(self, limit=127, timeout=None, node_ids=None):
        """Asks ids 1..limit (or the ids in node_ids) at once and waits
        `timeout` seconds (default: the master's SDO time-out) for their
        answers, or until every id answered. Returns the ids found."""
        master = self._master
        if node_ids is None:
            ids = list(range(1, integer("limit", limit, _tables.MAX_NODE_ID, low=1) + 1))
        else:
            ids = sorted({integer("node id", node_id, _tables.MAX_NODE_ID, low=1) for node_id in node_ids})
            if not ids:
                raise ValueError("no node id to ask")
        timeout_ms = master.sdo_timeout_ms if timeout is None else integer("timeout in ms", int(round(timeout * 1000)),
                                                                           0xFFFF)
        found = (c_uint8 * (_RECORDS * _RECORD_SIZE))()
        listed = (c_uint8 * len(ids))(*ids)
        with master._port_service():
            master.check("DOV_ScanNodes", master.port_address, listed, len(ids), timeout_ms, found)
        self.results = {}
        for node_id in ids:
            record = bytes(found[node_id * _RECORD_SIZE:(node_id + 1) * _RECORD_SIZE])
            answers = record[0]
            if not answers:
                continue
            state = None if record[1] == _NO_STATE else _state(record[1])
            device_type = int.from_bytes(record[4:8], "little") if answers & _SDO and not answers & _SDO_ABORT \
                else None
            self.results[node_id] = ScanResult(node_id, bool(answers & _SDO), bool(answers & _SDO_ABORT),
                                               bool(answers & _ERROR_CONTROL), state, device_type)
        self.nodes = sorted(self.results)
        return list(self.nodes)

    def reset(self):
        """Forgets what was found."""
        self.nodes = []
        self.results = {}


def _state(value):
    try:
        return NmtState(value)
    except ValueError:
        return value

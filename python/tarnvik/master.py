"""A CANopen master on one port of a board."""

import atexit
import threading
import time
import weakref
from ctypes import byref, c_uint8

from . import _boards, _library
from ._values import integer
from .emcy import Emergency
from .errors import TarnvikError, error_for
from .frames import MessageRecord
from .node import Node, Nmt
from .pdo import PdoFrame

__all__ = ["Master", "Baud"]


class Baud:
    """Bit rates of the configuration record (baud indexes 1..8)."""

    INDEXES = {10000: 1, 20000: 2, 50000: 3, 125000: 4, 250000: 5, 500000: 6, 800000: 7, 1000000: 8}

    @classmethod
    def index(cls, baud):
        """The baud index for "1M", "125k", "500000" or a number of bits per second."""
        rate = baud
        if isinstance(baud, str):
            text = baud.strip().lower().replace("bit/s", "").replace("bps", "").strip()
            scale = 1
            if text.endswith("m"):
                text, scale = text[:-1], 1000000
            elif text.endswith("k"):
                text, scale = text[:-1], 1000
            try:
                rate = int(round(float(text) * scale))
            except ValueError:
                rate = None
        if isinstance(rate, bool) or not isinstance(rate, int) or rate not in cls.INDEXES:
            raise ValueError("unknown bit rate %r: use one of 10k, 20k, 50k, 125k, 250k, 500k, 800k, 1M" % (baud,))
        return cls.INDEXES[rate]


_open_masters = weakref.WeakSet()


class Master:
    """A CANopen master on board `board`, port `port` (1..4).

    As a context manager it activates the board, initialises the port and
    starts the master on entry, and stops the master and (with the last
    Master of this process on that board) closes the board on exit, also
    when the block raised. open() and close() do the same by hand.

    Threads: a Master may be used from several threads. One operation on a
    node (a whole SDO transfer, an NMT command, a PDO set-up ...) runs at a
    time per node, as the node's single SDO channel requires; operations on
    different nodes take turns call by call, which the library serialises
    per port. PDO sending, SYNC and the receive queues wait for none of
    them. Masters on different ports run in parallel.
    """

    def __init__(self, board=0, port=1, baud="1M", sdo_timeout_ms=500, *, acceptance_code=0,
                 acceptance_mask=0xFFFFFFFF, library=None):
        self.board = integer("board", board, 0xFF)
        self.port = integer("port", port, 0xFF)
        self.baud_index = Baud.index(baud)
        self._sdo_timeout_ms = integer("sdo_timeout_ms", sdo_timeout_ms, 0xFFFF)
        self._acceptance_code = integer("acceptance_code", acceptance_code, 0xFFFFFFFF)
        self._acceptance_mask = integer("acceptance_mask", acceptance_mask, 0xFFFFFFFF)
        self._library_choice = library
        self._library = None
        self._pa = (c_uint8 * 2)()
        self._board_use = _boards.use(self.board)
        self._open = False
        # One operation per node at a time (re-entrant: an operation may be
        # built from others).
        self._node_locks = {}
        self._node_locks_lock = threading.Lock()
        self._pdos = {}
        self.nmt = Nmt(self, 0)

    # ---- life cycle -----------------------------------------------------

    @property
    def library(self):
        """The master library this Master uses (loaded on first need)."""
        if self._library is None:
            choice = self._library_choice
            if isinstance(choice, _library.Library):
                self._library = choice
            elif choice is not None:
                self._library = _library.open_library(choice)
            else:
                self._library = _library.default_library()
        return self._library

    @property
    def is_open(self):
        return self._open

    def open(self):
        """Activates the board (unless another open Master of this process
        uses it), initialises the port and starts the master."""
        library = self.library
        board = self._board_use
        with board.lock:
            if self._open:
                return self
            if self.port in board.ports:
                raise TarnvikError(None, "PORT_IN_USE",
                                   "board %d port %d already has an open Master" % (self.board, self.port))
            first_on_board = not board.ports
            try:
                if first_on_board:
                    self._check_direct(library, "DOV_ActiveBoard", self.board)
                self._check_direct(library, "DOV_InitPort", self.board, self.port, self._pa)
                self._check_direct(library, "DOV_InitMaster", self._pa, self._config(), self._sdo_timeout_ms)
            except BaseException:
                # Leave the port and the board as they were found.
                if self._pa[1]:
                    library.function("DOV_ShutdownMaster")(self._pa)
                if first_on_board:
                    library.function("DOV_CloseBoard")(self.board)
                raise
            board.ports.add(self.port)
            self._open = True
        _open_masters.add(self)
        return self

    def close(self):
        """Stops the master and, when no other open Master of this process
        uses the board, closes the board. Both are attempted even if the
        first fails; the first failure is raised. Closing twice is harmless.
        A library call another thread is making runs to its end first (the
        library waits for it); operations of other threads end with
        MASTER_CLOSED from their next call on."""
        board = self._board_use
        with board.lock:
            if not self._open:
                return
            self._open = False  # no new call from here on
            failure = None
            library = self.library
            code = library.function("DOV_ShutdownMaster")(self._pa)
            if code:
                failure = error_for(code, "DOV_ShutdownMaster")
            self._pdos.clear()  # the master forgot them
            board.ports.discard(self.port)
            if not board.ports:
                code = library.function("DOV_CloseBoard")(self.board)
                if code and failure is None:
                    failure = error_for(code, "DOV_CloseBoard")
        _open_masters.discard(self)
        if failure is not None:
            raise failure

    def __enter__(self):
        return self.open()

    def __exit__(self, exc_type, exc, traceback):
        try:
            self.close()
        except TarnvikError as failure:
            if exc is None:
                raise
            # The block's own exception is the one to see.
            if hasattr(exc, "add_note"):
                exc.add_note("closing the master also failed: %s" % failure)
        return False

    def __repr__(self):
        return "<tarnvik.Master board %d port %d %s>" % (self.board, self.port, "open" if self._open else "closed")

    # ---- calls into the library -------------------------------------------

    @staticmethod
    def _check_direct(library, name, *arguments):
        code = library.function(name)(*arguments)
        if code:
            raise error_for(code, name)

    def call(self, name, *arguments):
        """Calls export `name` for this open master and returns its result
        unchanged (codes are not turned into exceptions here)."""
        function = self.library.function(name)
        if not self._open:
            raise self._closed()
        result = function(*arguments)
        if result in (2, 50) and not self._open:
            # Closed by another thread while this call waited in the library.
            raise self._closed()
        return result

    def _closed(self):
        return TarnvikError(None, "MASTER_CLOSED", "the master on board %d port %d is not open"
                            % (self.board, self.port))

    def _node_lock(self, node_id):
        """The lock that one operation on the node holds."""
        with self._node_locks_lock:
            lock = self._node_locks.get(node_id)
            if lock is None:
                lock = self._node_locks[node_id] = threading.RLock()
            return lock

    def check(self, name, *arguments, accept=(0,)):
        """Calls export `name`; a result outside `accept` raises its exception."""
        code = self.call(name, *arguments)
        if code not in accept:
            raise error_for(code, name)
        return code

    def _config(self):
        """The 9-byte record of DOV_InitMaster: acceptance code and mask
        (little-endian), baud index."""
        return (c_uint8 * 9)(*self._acceptance_code.to_bytes(4, "little"),
                             *self._acceptance_mask.to_bytes(4, "little"), self.baud_index)

    @property
    def port_address(self):
        return self._pa

    @property
    def lss(self):
        """The layer setting services of the port (tarnvik.lss.Lss)."""
        from .lss import Lss
        return Lss(self)

    def boot(self, path):
        """Starts the network boot of the description at `path` (a master DCF
        or YAML) on the port and returns it (tarnvik.boot.Boot): the master
        checks, configures, starts and watches its nodes by itself."""
        from .boot import Boot
        return Boot.start(self, path)

    # ---- port settings --------------------------------------------------------

    @property
    def sdo_timeout_ms(self):
        return self._sdo_timeout_ms

    @sdo_timeout_ms.setter
    def sdo_timeout_ms(self, value):
        """A running master takes a new SDO time-out (DOV_InitMaster again)."""
        value = integer("sdo_timeout_ms", value, 0xFFFF)
        if self._open:
            self.check("DOV_InitMaster", self._pa, self._config(), value)
        self._sdo_timeout_ms = value

    def sync(self, cob_id=0x80, period_ms=0):
        """Produces SYNC frames with cob_id every period_ms; 0 stops them."""
        self.check("DOV_SendSYNC", self._pa, integer("cob_id", cob_id, 0x1FFFFFFF),
                   integer("period_ms", period_ms, 0xFFFFFFFF))

    # ---- nodes -------------------------------------------------------------

    def add_node(self, node_id):
        """Makes the node known (the library proves it and reads its SYNC,
        TIME, EMCY and PDO settings) and returns its Node. A node known
        already is returned as it is."""
        integer("node_id", node_id, 0xFF)
        with self._node_lock(node_id):
            self.check("DOV_AddNode", self._pa, node_id, accept=(0, 54))
        return Node(self, node_id)

    def node(self, node_id):
        """A Node for a node id without any call (for a node made known
        before, or to reach a node's services after add_node failed)."""
        return Node(self, integer("node_id", node_id, 0xFF))

    def remove_node(self, node_id):
        """Forgets the node and its registrations; nothing is sent."""
        with self._node_lock(integer("node_id", node_id, 0xFF)):
            self.check("DOV_RemoveNode", self._pa, node_id)
        for cob_id in [c for c, pdo in self._pdos.items() if pdo.node_id == node_id]:
            self._pdos.pop(cob_id, None)

    # ---- PDO exchange -------------------------------------------------------

    def write_pdo(self, cob_id, data, offset=0):
        """Sends the receive PDO registered with cob_id: its last data with
        the bytes from `offset` replaced by `data`."""
        data = bytes(data)
        buffer = (c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
        self.check("DOV_WritePDO", self._pa, integer("cob_id", cob_id, 0x1FFFFFFF), buffer,
                   integer("offset", offset, 0xFF), integer("length", len(data), 0xFF))

    def request_pdo(self, cob_id):
        """Sends a remote request for the transmit PDO registered with
        cob_id and returns the answer as a PdoFrame (TimeoutError after
        2000 ms)."""
        record = MessageRecord()
        self.check("DOV_RemotePDO", self._pa, integer("cob_id", cob_id, 0x1FFFFFFF), byref(record))
        return self._pdo_frame(record)

    @property
    def pdo_frames_waiting(self):
        """Frames waiting in the port's PDO queue (0..255)."""
        return self.call("DOV_ResPDOCount", self._pa)

    def receive_pdo(self, timeout=0):
        """The oldest frame of the port's PDO queue (PDOs, SYNC and TIME
        frames with registered COB-IDs), or None when none came within
        `timeout` seconds (0: do not wait)."""
        return self._receive(self._take_pdo, timeout)

    def pdo_frames(self, timeout=0):
        """Iterates over the frames of the PDO queue as PdoFrame values; ends
        when no frame has come for `timeout` seconds (0: when the queue is
        empty)."""
        while True:
            frame = self.receive_pdo(timeout)
            if frame is None:
                return
            yield frame

    def read_emergency(self, timeout=0):
        """The oldest emergency message (or life-guard record) of the port as
        an Emergency, or None when none came within `timeout` seconds."""
        return self._receive(self._take_emergency, timeout)

    def emergencies(self, timeout=0):
        """Iterates over the port's emergency messages as Emergency values;
        ends when none has come for `timeout` seconds (0: when none waits)."""
        while True:
            emergency = self.read_emergency(timeout)
            if emergency is None:
                return
            yield emergency

    def _take_pdo(self):
        record = MessageRecord()
        code = self.check("DOV_ResponsePDO", self._pa, byref(record), accept=(0, 82))
        return self._pdo_frame(record) if code == 0 else None

    def _take_emergency(self):
        record = MessageRecord()
        code = self.check("DOV_ReadEMCY", self._pa, byref(record), accept=(0, 72))
        return Emergency.from_record(record) if code == 0 else None

    @staticmethod
    def _receive(take, timeout):
        # The library offers no event to wait on: poll at its own pace (the
        # receive thread files frames once a millisecond).
        deadline = time.monotonic() + timeout
        while True:
            item = take()
            if item is not None or time.monotonic() >= deadline:
                return item
            time.sleep(0.001)

    def _pdo_frame(self, record):
        return PdoFrame.from_record(record, self._pdos.get(record.CobId))

    def _remember_pdo(self, pdo):
        self._pdos[pdo.cob_id] = pdo

    def _forget_pdo(self, cob_id):
        self._pdos.pop(cob_id, None)


@atexit.register
def _close_open_masters():
    # The library's worker threads and the simulation's devices outlive no
    # process cleanly while a master still runs.
    for master in list(_open_masters):
        try:
            master.close()
        except Exception:
            pass

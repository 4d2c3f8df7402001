"""A CANopen master on one port of a board."""

import atexit
import threading
import time
import weakref
from ctypes import byref, c_uint8

from . import _boards, _library, _tables, dictionary
from ._values import integer
from .emcy import Emergency
from .errors import TarnvikError, UnknownNodeError, code_value, error_for
from .frames import Frame, MessageRecord
from .listener import FrameIterator, FrameListener
from .interface import map_port, port_mapping
from .node import Node, Nmt
from .pdo import PdoFrame
from .scanner import Scanner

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

# The network boot's node states after it put the node into the node table.
_BOOT_STATES_IN_TABLE = frozenset({"configuring", "ready", "operational", "lost"})

# DOV_AddNode codes after which the node is not in the library's table: the
# entry checks, no answer to the proof, and a bad id. After any other
# failure the node was proved and stays, partly known.
_NOT_ADDED = frozenset(code_value(name) for name in (
    "DOV_ERR_BOARD_NOT_ACTIVE", "DOV_ERR_NOT_RUNNING", "DOV_ERR_NODE_NO_ANSWER", "DOV_ERR_NODE_ID",
    "DOV_ERR_NO_DRIVER", "DOV_ERR_BAD_PORT", "DOV_ERR_NO_MEMORY", "DOV_ERR_NULL_POINTER", "DOV_ERR_ARGUMENT"))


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

    def __init__(self, board=0, port=1, baud=None, sdo_timeout_ms=500, *, interface=None, channel=None,
                 acceptance_code=0, acceptance_mask=0xFFFFFFFF, library=None):
        self.board = integer("board", board, 0xFF)
        self.port = integer("port", port, 0xFF)
        # The CAN interface behind the port, when chosen here (else the port map's).
        self.mapping = port_mapping(interface, channel)
        self.baud_index = Baud.index("1M" if baud is None else baud)  # 1 Mbit/s unless chosen
        self._chosen_baud = baud is not None  # connect(bitrate=...) applies unless the constructor chose one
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
        self._nodes = {}  # the nodes the library has in its table, as this Master made them known
        self._nodes_lock = threading.Lock()
        self._listener = FrameListener(self)
        self._boot = None  # the network boot started on this Master, if any
        self.scanner = Scanner(self)
        self._subscriptions = {}  # (cob_id, callback) -> the handler given to the listener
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
                self._map_port(board)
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
                    self._unmap_ports(board)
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
            # The listening thread ends before the master stops (its wait in
            # the library would end then anyway).
            self._listener.stop()
            self._subscriptions.clear()
            code = library.function("DOV_ShutdownMaster")(self._pa)
            if code:
                failure = error_for(code, "DOV_ShutdownMaster")
            self._pdos.clear()  # the master forgot them
            with self._nodes_lock:
                self._nodes.clear()
            self._boot = None
            board.ports.discard(self.port)
            if not board.ports:
                code = library.function("DOV_CloseBoard")(self.board)
                if code and failure is None:
                    failure = error_for(code, "DOV_CloseBoard")
                try:
                    self._unmap_ports(board)
                except TarnvikError as error:
                    failure = failure or error
        _open_masters.discard(self)
        if failure is not None:
            raise failure

    def _map_port(self, board):
        """Puts the mapping chosen in code in force for the port, before the
        port is opened (the board lock is held)."""
        if self.mapping is None or board.mapped.get(self.port) == self.mapping:
            return
        map_port(self.library, self.board, self.port, self.mapping)
        board.mapped[self.port] = self.mapping

    def _unmap_ports(self, board):
        """The board is closed: its ports are as the port map says again."""
        mapped, board.mapped = board.mapped, {}
        for port in sorted(mapped):
            map_port(self.library, self.board, port, None)

    def connect(self, *arguments, **settings):
        """open(), for scripts written as for a CAN network object:
        bustype/interface, channel and bitrate name the interface and bit
        rate when the constructor named none (the constructor's choice
        wins: Master(0, 1, interface="sim").connect(channel="can0") stays on
        the simulation). Returns the Master."""
        if arguments:
            settings.setdefault("channel", arguments[0])
        interface = settings.pop("interface", settings.pop("bustype", None))
        channel = settings.pop("channel", None)
        bitrate = settings.pop("bitrate", None)
        if self.mapping is None and (interface is not None or channel is not None):
            self.mapping = port_mapping(interface, channel)
        if bitrate is not None and not self._chosen_baud:
            self.baud_index = Baud.index(bitrate)
        return self.open()

    def disconnect(self):
        """close()."""
        self.close()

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

    def check(self, name, *arguments, accept=(0,), node_id=None, index=None, subindex=None):
        """Calls export `name`; a result outside `accept` raises its
        exception, naming the node and object entry when given."""
        code = self.call(name, *arguments)
        if code not in accept:
            if code == 55 and node_id:
                self._forget_node(node_id)  # the library no longer knows it (reset, say)
            raise error_for(code, name, node_id, index, subindex)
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
        self._boot = Boot.start(self, path)
        return self._boot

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

    @property
    def sync(self):
        """The port's SYNC producer: sync.start(period) / sync.stop(), or
        sync(cob_id, period_ms) (period 0 stops)."""
        return SyncProducer(self)

    # ---- nodes -------------------------------------------------------------

    def add_node(self, node_id, object_dictionary=None):
        """Makes the node known (the library proves it and reads its SYNC,
        TIME, EMCY and PDO settings) and returns its Node. A node known
        already is returned as it is. object_dictionary: its data sheet, an
        EDS or DCF path (read for this node id) or a DataSheet, which gives
        node.od and node.sdo[name]; it is read first, so that a sheet that
        cannot be read (DataSheetReadError) leaves the master as it was. When
        discovery fails after the node was proved present, the failure is
        raised and the node stays known, partly (master.node(id) reaches
        it)."""
        integer("node_id", node_id, 0xFF)
        sheet = None if object_dictionary is None else dictionary.load(object_dictionary, node_id)
        with self._node_lock(node_id):
            code = self.call("DOV_AddNode", self._pa, node_id)
            if code not in (0, 54):
                if code not in _NOT_ADDED:
                    self._note_node(node_id, sheet)
                raise error_for(code, "DOV_AddNode", node_id)
            return self._note_node(node_id, sheet)

    def node(self, node_id):
        """The Node of a node the master knows (added, and not removed or
        reset since); UnknownNodeError (a KeyError) for any other id 1..127."""
        integer("node_id", node_id, 127, low=1)
        with self._nodes_lock:
            known = self._nodes.get(node_id)
        if known is None and self._booted_into_table(node_id):
            known = self._note_node(node_id)
        if known is None:
            raise UnknownNodeError(node_id, "node %d is not known to the master on board %d port %d "
                                   "(add it with add_node)" % (node_id, self.board, self.port))
        return known

    __getitem__ = node

    def __contains__(self, node_id):
        with self._nodes_lock:
            return node_id in self._nodes

    @property
    def nodes(self):
        """The nodes the master knows, by id (a copy)."""
        with self._nodes_lock:
            return dict(sorted(self._nodes.items()))

    def scan(self, node_ids=None, timeout=None):
        """The ids of the nodes that answer (see tarnvik.scanner): every id
        1..127, or those of node_ids, asked at once; timeout in seconds
        (default: the SDO time-out). The node table does not change."""
        if node_ids is None:
            return self.scanner.search(timeout=timeout)
        return self.scanner.search(timeout=timeout, node_ids=node_ids)

    def _port_service(self):
        """Held by a call that is one of the port's node-level services as a
        whole (the library serves those one at a time): every node's lock."""
        return _AllNodes(self)

    def remove_node(self, node_id):
        """Forgets the node and its registrations; nothing is sent."""
        with self._node_lock(integer("node_id", node_id, 0xFF)):
            self.check("DOV_RemoveNode", self._pa, node_id, node_id=node_id)
        self._forget_node(node_id)

    def _booted_into_table(self, node_id):
        """Whether the network boot of this Master put the node into the
        library's node table (it does so once it checked the node)."""
        if self._boot is None or not self._open:
            return False
        try:
            state = self._boot.node(node_id).state
        except TarnvikError:
            return False  # not in the boot's description
        return state in _BOOT_STATES_IN_TABLE

    def _note_node(self, node_id, sheet=None):
        """The Node of a node the library has in its table (made once), with
        its data sheet when one is given."""
        with self._nodes_lock:
            known = self._nodes.get(node_id)
            if known is None:
                known = self._nodes[node_id] = Node(self, node_id)
            if sheet is not None:
                known.od = sheet
            return known

    def _forget_node(self, node_id):
        """The library no longer knows the node (0: every node)."""
        with self._nodes_lock:
            if node_id:
                self._nodes.pop(node_id, None)
            else:
                self._nodes.clear()
        for cob_id in [c for c, pdo in self._pdos.items() if not node_id or pdo.node_id == node_id]:
            self._pdos.pop(cob_id, None)

    # ---- raw frames ------------------------------------------------------------

    def send_message(self, cob_id, data=b"", remote=False, *, extended=None, dlc=None):
        """Sends one frame as given, beside the master's own services:
        identifier (29-bit format above 0x7FF unless `extended` says
        otherwise), up to 8 data bytes, or a remote frame (with `dlc`, 0 by
        default). Nothing is awaited."""
        if isinstance(cob_id, bool) or not isinstance(cob_id, int):
            raise TypeError("a COB-ID is an integer, not %r" % (cob_id,))
        frame = Frame(cob_id, b"" if remote else bytes(data), rtr=remote, extended=extended,
                      dlc=(0 if dlc is None else dlc) if remote else dlc)
        if not 0 <= frame.dlc <= 8:
            raise ValueError("a DLC is 0..8, not %r" % (frame.dlc,))
        record = frame.to_record()
        self.check("DOV_SendFrame", self._pa, byref(record))

    def subscribe(self, cob_id, callback):
        """callback(cob_id, data, timestamp) for every frame the port
        receives with cob_id, whatever the master does with it, from the
        listening thread of this Master (keep it short; it must not close
        the Master). Frames the library's store lost for a slow listener are
        counted in frames_lost."""
        integer("cob_id", cob_id, _tables.MAX_EXTENDED_ID)

        def handler(frame):
            callback(frame.cob_id, frame.data, frame.timestamp)

        self._listener.add(cob_id, handler)
        self._subscriptions.setdefault((cob_id, callback), []).append(handler)

    def unsubscribe(self, cob_id, callback=None):
        """Ends the callback's subscription to cob_id (None: every one of
        cob_id)."""
        for (subscribed, function), handlers in list(self._subscriptions.items()):
            if subscribed == cob_id and callback in (None, function):
                for handler in handlers:
                    self._listener.remove(cob_id, handler)
                self._subscriptions.pop((subscribed, function), None)

    def frames(self, *cob_ids, timeout=None):
        """The frames the port receives from now on (with one of `cob_ids`,
        or all) as ReceivedFrame values, oldest first, for iteration:

            with master.frames(0x705, timeout=2.0) as heartbeats:
                for frame in heartbeats:
                    ...

        Iteration ends when none has come for `timeout` seconds (None: when
        the iterator or the Master is closed); get(timeout) takes one."""
        for cob_id in cob_ids:
            integer("cob_id", cob_id, _tables.MAX_EXTENDED_ID)
        if not self._open:
            raise self._closed()
        return FrameIterator(self._listener, cob_ids or None, timeout)

    @property
    def frames_lost(self):
        """Received frames lost before this Master's listener took them."""
        return self._listener.lost

    # ---- PDO exchange -------------------------------------------------------

    def write_pdo(self, cob_id, data, offset=0):
        """Sends the receive PDO registered with cob_id: its last data with
        the bytes from `offset` replaced by `data`."""
        data = bytes(data)
        buffer = (c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
        self.check("DOV_WritePDO", self._pa, integer("cob_id", cob_id, _tables.MAX_EXTENDED_ID), buffer,
                   integer("offset", offset, 0xFF), integer("length", len(data), 0xFF))

    def request_pdo(self, cob_id):
        """Sends a remote request for the transmit PDO registered with
        cob_id and returns the answer as a PdoFrame (TimeoutError after
        2000 ms)."""
        record = MessageRecord()
        self.check("DOV_RemotePDO", self._pa, integer("cob_id", cob_id, _tables.MAX_EXTENDED_ID), byref(record))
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


class SyncProducer:
    """master.sync: SYNC frames produced by the library's SYNC thread."""

    def __init__(self, master, cob_id=0x80):
        self._master = master
        self.cob_id = cob_id

    def __call__(self, cob_id=0x80, period_ms=0):
        """Produces SYNC frames with cob_id every period_ms; 0 stops them."""
        self._master.check("DOV_SendSYNC", self._master.port_address, integer("cob_id", cob_id, _tables.MAX_EXTENDED_ID),
                           integer("period_ms", period_ms, 0xFFFFFFFF))

    def start(self, period):
        """A SYNC every `period` seconds (whole milliseconds, at least 1)."""
        period_ms = int(round(period * 1000))
        if period_ms < 1:
            raise ValueError("a SYNC period is 1 ms or more, not %r s" % (period,))
        self(self.cob_id, period_ms)

    def stop(self):
        self(self.cob_id, 0)

    def transmit(self):
        """One SYNC frame now."""
        self._master.send_message(self.cob_id)


class _AllNodes:
    """Every node's lock, taken in id order, for a service that talks to all
    nodes: a multi-call transfer of another thread (segmented, block) is
    not cut into by it. The library keeps single calls apart by itself."""

    def __init__(self, master):
        self._locks = [master._node_lock(node_id) for node_id in range(1, 128)]
        self._held = []

    def __enter__(self):
        try:
            for lock in self._locks:
                lock.acquire()
                self._held.append(lock)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exception):
        while self._held:
            self._held.pop().release()
        return False


@atexit.register
def _close_open_masters():
    # The library's worker threads and the simulation's devices outlive no
    # process cleanly while a master still runs.
    for master in list(_open_masters):
        try:
            master.close()
        except Exception:
            pass

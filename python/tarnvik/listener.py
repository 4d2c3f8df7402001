"""Raw frames received beside the master's own services.

The library keeps a copy of every frame the port receives while someone
listens (DOV_ListenFrames, DOV_ReceiveFrame); the master's own rings get
theirs as always. One thread per Master takes the copies and hands each to
the subscriptions for its COB-ID: callbacks (master.subscribe), iterators
(master.frames) and the package's own PDO objects. The thread starts with the
first subscription and ends when the Master closes.
"""

import collections
import logging
import threading
import time
import weakref
from ctypes import byref, c_uint32

from .errors import code_value, error_for
from .frames import Frame, MessageRecord

__all__ = ["FrameListener", "FrameIterator", "ReceivedFrame"]

_log = logging.getLogger("tarnvik")

# How long one DOV_ReceiveFrame waits; the call also returns at once when
# listening stops or the master stops, so this only bounds a lost wake-up.
_WAIT_MS = 1000
_NO_FRAME = code_value("DOV_ERR_TIMEOUT")


class ReceivedFrame(Frame):
    """A Frame with the time it was taken from the library (time.time())."""

    __slots__ = ("timestamp",)

    @classmethod
    def from_record(cls, record, timestamp=None):
        frame = super().from_record(record)
        frame.timestamp = time.time() if timestamp is None else timestamp
        return frame


class FrameListener:
    """The receiving thread of one Master and its subscriptions."""

    def __init__(self, master):
        self._master = master
        self._lock = threading.Lock()
        self._by_cob_id = collections.defaultdict(list)  # cob_id -> [handler]
        self._for_all = []                                # handlers of every frame
        self._thread = None
        self._stopping = False
        self._iterators = weakref.WeakSet()  # closed when the listener stops
        self.lost = 0  # frames the library's store lost because they were not taken in time

    # ---- subscriptions ---------------------------------------------------------

    def add(self, cob_id, handler):
        """handler(frame) for every frame with cob_id (None: every frame)."""
        with self._lock:
            (self._for_all if cob_id is None else self._by_cob_id[cob_id]).append(handler)
        self._start()

    def remove(self, cob_id, handler=None):
        """Drops the handler (None: every handler of cob_id)."""
        with self._lock:
            handlers = self._for_all if cob_id is None else self._by_cob_id.get(cob_id, [])
            if handler is None:
                handlers[:] = []
            elif handler in handlers:
                handlers.remove(handler)
            if cob_id is not None and not handlers:
                self._by_cob_id.pop(cob_id, None)

    # ---- the thread ---------------------------------------------------------------

    def _start(self):
        with self._lock:
            if self._thread is not None:
                return
            master = self._master
            master.check("DOV_ListenFrames", master.port_address, 1)
            self._stopping = False
            self._thread = threading.Thread(target=self._run, name="tarnvik listener b%dp%d" % (master.board, master.port),
                                            daemon=True)
            self._thread.start()

    def stop(self):
        """Ends the thread (before the master stops); subscriptions are
        dropped. Harmless when it never started."""
        with self._lock:
            thread, self._thread = self._thread, None
            self._stopping = True
            self._by_cob_id.clear()
            self._for_all = []
            iterators = list(self._iterators)
        for iterator in iterators:
            iterator.close()
        if thread is None:
            return
        master = self._master
        # Ends the thread's wait in the library at once.
        master.library.function("DOV_ListenFrames")(master.port_address, 0)
        if thread is not threading.current_thread():
            thread.join()

    def _run(self):
        master = self._master
        receive = master.library.function("DOV_ReceiveFrame")
        pa = master.port_address
        record = MessageRecord()
        lost = c_uint32()
        while not self._stopping:
            code = receive(pa, byref(record), _WAIT_MS, byref(lost))
            if lost.value:
                self.lost += lost.value
                _log.warning("board %d port %d: %d received frames were lost before they were taken",
                             master.board, master.port, lost.value)
            if code == _NO_FRAME:
                continue
            if code:
                if not self._stopping:
                    _log.error("board %d port %d: %s", master.board, master.port, error_for(code, "DOV_ReceiveFrame"))
                return
            self._dispatch(ReceivedFrame.from_record(record))

    def _dispatch(self, frame):
        with self._lock:
            handlers = self._by_cob_id.get(frame.cob_id, []) + self._for_all
        for handler in handlers:
            try:
                handler(frame)
            except Exception:
                _log.exception("a handler of frame 0x%X raised", frame.cob_id)


class FrameIterator:
    """The frames with the given COB-IDs from the moment it was made, oldest
    first: `for frame in master.frames(0x181, timeout=1.0)` ends when none
    has come for `timeout` seconds (None: waits for ever; close() or the
    Master closing ends it). Also a context manager that closes it."""

    def __init__(self, listener, cob_ids=None, timeout=None, limit=100000):
        self._listener = listener
        self._cob_ids = [None] if cob_ids is None else list(cob_ids)
        self.timeout = timeout
        self._frames = collections.deque(maxlen=limit)
        self._condition = threading.Condition()
        self._closed = False
        listener._iterators.add(self)
        for cob_id in self._cob_ids:
            listener.add(cob_id, self._take)

    def _take(self, frame):
        with self._condition:
            self._frames.append(frame)
            self._condition.notify_all()

    def get(self, timeout=None):
        """The next frame, or None when none came within `timeout` seconds
        (None: until one comes or the iterator is closed)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._condition:
            while not self._frames:
                if self._closed:
                    return None
                remaining = None if deadline is None else deadline - time.monotonic()
                if remaining is not None and remaining <= 0:
                    return None
                self._condition.wait(remaining)
            return self._frames.popleft()

    def __iter__(self):
        return self

    def __next__(self):
        frame = self.get(self.timeout)
        if frame is None:
            raise StopIteration
        return frame

    def close(self):
        for cob_id in self._cob_ids:
            self._listener.remove(cob_id, self._take)
        with self._condition:
            self._closed = True
            self._condition.notify_all()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

"""Which boards and ports the Masters of this process use, and the rule that
starting, stopping and closing run alone on their board.

The library lets calls for different ports run at once, but
DOV_CloseBoard and DOV_ShutdownMaster must not run beside other calls for
the same board. Every library call of a Master therefore passes its board's
gate as one of many (shared), and start, stop and close pass it alone
(exclusive); a waiting exclusive user is let in before new shared ones.
"""

import threading
from contextlib import contextmanager


class BoardGate:
    def __init__(self):
        self._condition = threading.Condition(threading.Lock())
        self._shared = 0
        self._exclusive = False
        self._exclusive_waiting = 0
        self.ports = set()  # ports with an open Master; changed only while exclusive

    @contextmanager
    def shared(self):
        with self._condition:
            while self._exclusive or self._exclusive_waiting:
                self._condition.wait()
            self._shared += 1
        try:
            yield
        finally:
            with self._condition:
                self._shared -= 1
                if self._shared == 0:
                    self._condition.notify_all()

    @contextmanager
    def exclusive(self):
        with self._condition:
            self._exclusive_waiting += 1
            try:
                while self._exclusive or self._shared:
                    self._condition.wait()
            finally:
                self._exclusive_waiting -= 1
            self._exclusive = True
        try:
            yield
        finally:
            with self._condition:
                self._exclusive = False
                self._condition.notify_all()


_gates = {}
_gates_lock = threading.Lock()


def gate(board):
    with _gates_lock:
        found = _gates.get(board)
        if found is None:
            found = _gates[board] = BoardGate()
        return found

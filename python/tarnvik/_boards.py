"""Which ports of each board have an open Master in this process.

The first Master opened on a board activates it and the last one closed
closes it; opening and closing therefore run one at a time per board. Every
other call goes straight to the library, which keeps calls for different
ports apart and lets DOV_ShutdownMaster and DOV_CloseBoard wait for the
port's running calls.
"""

import threading


class BoardUse:
    def __init__(self):
        self.lock = threading.Lock()  # held while a Master of the board opens or closes
        self.ports = set()            # ports with an open Master; changed only under the lock
        self.mapped = {}              # port -> the mapping a Master put in force, until the board closes


_boards = {}
_boards_lock = threading.Lock()


def use(board):
    with _boards_lock:
        found = _boards.get(board)
        if found is None:
            found = _boards[board] = BoardUse()
        return found

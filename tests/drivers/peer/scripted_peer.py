"""The far end of a port under test: a CAN node on python-can that does
what the test's command frames ask (peer_protocol.py) and reports whether
what it received was what the test meant to send."""
import struct
import sys
import threading
import time

import peer_protocol as protocol

# Silence after which an expected sequence counts as cut short.
SILENCE_LIMIT = 30.0
# A real interface delivers no faster than its bus; bursts keep below this
# (far above a 1 Mbit/s bus of 8-byte frames, about 7 700 frames/s).
BURST_RATE = 20000.0
BURST_GROUP = 100


def log(text):
    print(f"peer: {text}", file=sys.stderr, flush=True)


class ScriptedPeer:
    def __init__(self, bus, raw_write=None, raw_read=None, vanish=None):
        self.bus = bus
        self.raw_write = raw_write  # writes bytes to the serial line as they are (None: not a serial line)
        self.raw_read = raw_read    # takes what the serial line holds, up to a wait (None: not a serial line)
        self.vanish = vanish        # takes the line away
        self.table = protocol.load_frame_table()

    def serve(self, stopping):
        while not stopping.is_set():
            msg = self.receive(0.2)
            if msg is None:
                continue
            if msg.arbitration_id == protocol.COMMAND_ID and msg.is_extended_id:
                code, argument = struct.unpack_from("<BI", bytes(msg.data).ljust(5, b"\0"))
                if not self.handle(code, argument):
                    return
            else:
                log(f"unexpected frame {protocol.describe(msg)}")

    def receive(self, timeout):
        try:
            return self.bus.recv(timeout)
        except Exception as error:  # the line went away
            log(f"receive failed: {error}")
            time.sleep(timeout)
            return None

    def handle(self, code, argument):
        if code == protocol.CHECK_TABLE:
            self.check_table()
        elif code == protocol.SEND_TABLE:
            for frame in self.table:
                self.bus.send(frame)
            self.bus.send(protocol.reply(code, 0, len(self.table)))
        elif code == protocol.EXPECT_BURST:
            self.expect_burst(argument)
        elif code == protocol.SEND_BURST:
            self.send_burst(argument)
            self.bus.send(protocol.reply(code, 0, argument))
        elif code == protocol.SEND_NOISY_TABLE:
            for index, frame in enumerate(self.table):
                self.raw_write(protocol.NOISE[index % len(protocol.NOISE)])
                self.bus.send(frame)
            for noise in protocol.NOISE[len(self.table):]:
                self.raw_write(noise)
            self.bus.send(protocol.reply(code, 0, len(self.table)))
        elif code == protocol.SEND_ERROR_FRAME:
            controller_detail = 0x01 if argument & 0x004 else 0x00  # receive buffer overflow
            self.bus.send_raw(0x20000000 | argument, 8, bytes([0, controller_detail]))
            self.bus.send(protocol.reply(code, 0, argument))
        elif code == protocol.VANISH:
            # The test keeps sending meanwhile: take its frames, or the full
            # line would stall both sides before the end comes.
            draining = threading.Event()
            drain = threading.Thread(target=self.drain, args=(draining,), daemon=True)
            drain.start()
            self.bus.send(protocol.reply(code, 0, argument))  # the test starts sending now
            self.send_burst(argument)
            log(f"taking the line away after {argument} frames")
            self.vanish()
            draining.set()
            drain.join(5)
            return False
        else:
            log(f"unknown command {code}")
        return True

    def send_burst(self, count):
        started = time.monotonic()
        for sequence in range(count):
            self.bus.send(protocol.burst_frame(sequence))
            if sequence % BURST_GROUP == BURST_GROUP - 1:
                ahead = started + (sequence + 1) / BURST_RATE - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)

    def drain(self, stop):
        """Takes what the test sends and drops it: in bulk from a serial line
        (python-can reads a byte at a time, too slow to keep a full line moving)."""
        while not stop.is_set():
            if self.raw_read:
                try:
                    self.raw_read(0.05)
                except OSError:
                    return  # the line is gone
            else:
                self.receive(0.05)

    def frames(self):
        """The test's frames, until SILENCE_LIMIT passes without one."""
        while True:
            msg = self.receive(SILENCE_LIMIT)
            if msg is None:
                return
            yield msg

    def check_table(self):
        first_bad = None
        seen = 0
        for msg in self.frames():
            expected = self.table[seen]
            if first_bad is None and not protocol.same_frame(msg, expected):
                first_bad = seen
                log(f"table frame {seen}: got {protocol.describe(msg)}, expected {protocol.describe(expected)}")
            seen += 1
            if seen == len(self.table):
                break
        if seen < len(self.table):
            log(f"table cut short: {seen} of {len(self.table)} frames")
        ok = first_bad is None and seen == len(self.table)
        self.bus.send(protocol.reply(protocol.CHECK_TABLE, 0 if ok else 1, seen if first_bad is None else first_bad))

    def expect_burst(self, count):
        seen = 0
        bad = 0
        for msg in self.frames():
            expected = protocol.burst_frame(seen)
            if not protocol.same_frame(msg, expected):
                if bad == 0:
                    log(f"burst frame {seen}: got {protocol.describe(msg)}, expected {protocol.describe(expected)}")
                bad += 1
            seen += 1
            if seen == count:
                break
        if seen < count:
            log(f"burst cut short: {seen} of {count} frames")
        self.bus.send(protocol.reply(protocol.EXPECT_BURST, 0 if bad == 0 and seen == count else 1, seen))

"""What the driver's tests and the peer on the other end of a port share:
the frame table, the control frames by which a test drives the peer, and
the noise the peer puts between frames.

A test sends a command frame (29-bit identifier COMMAND_ID, data byte 0 the
command, then its arguments, little-endian) and waits for the peer's reply
(REPLY_ID: the command, a status byte 0 = as expected, then a 32-bit count
or index). The constants are mirrored in tests/drivers/peer_protocol.h.
"""
import os
import struct

import can

COMMAND_ID = 0x1FFFFFF0
REPLY_ID = 0x1FFFFFF1

CHECK_TABLE = 1   # the frame table follows from the test: check it; reply: status, index of the first mismatch
SEND_TABLE = 2    # send the frame table, then reply
EXPECT_BURST = 3  # arg: count; frames BURST_ID, data = 32-bit sequence + 4 pattern bytes; reply: status, count seen
SEND_BURST = 4    # arg: count; send such a burst as fast as possible, then reply
SEND_NOISY_TABLE = 5  # the frame table with noise before each frame (serial line only), then reply
VANISH = 6        # arg: count; reply, send a burst of that many frames, then take the line away
SEND_ERROR_FRAME = 7  # arg: error classes (socketpair only); an error record, then reply

BURST_ID = 0x0C0
BURST_PATTERN = bytes([0xA5, 0x5A, 0xC3, 0x3C])

# Serial-line noise: adapter answers, other answers, garbage, half lines.
NOISE = [
    b"\r",
    b"z\r",
    b"Z\r",
    b"\a",
    b"V1013\r",
    b"N0042\r",
    b"F00\r",
    b"garbage\r",
    b"t12",               # half a line, cut off by the next frame
    b"T1234",             # half an extended one
    b"t1234AABB\r",       # too few data bytes for its DLC
    b"t12G0\r",           # not hex
    b"t8000\r",           # 0x800 is too wide for 11 bits
    b"t1239\r",           # DLC 9
    b"r1230AA\r",         # remote frame with data
    b"T200000000\r",      # too wide for 29 bits
    b"\n",
    b"\x00\xff\xfe\r",    # binary junk
    b"A" * 100 + b"\r",   # far too long for any frame
]


def load_frame_table(path=None):
    path = path or os.path.join(os.path.dirname(os.path.abspath(__file__)), "frame_table.txt")
    frames = []
    with open(path) as table:
        for line in table:
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            identifier, extended, remote, dlc = (int(line[0], 16), line[1] == "1", line[2] == "1", int(line[3]))
            data = bytes(int(b, 16) for b in line[4:])
            frames.append(can.Message(arbitration_id=identifier, is_extended_id=extended, is_remote_frame=remote,
                                      dlc=dlc, data=data))
    return frames


def same_frame(a, b):
    """Identifier, format, remote flag, DLC and data bytes alike."""
    return (a.arbitration_id == b.arbitration_id and a.is_extended_id == b.is_extended_id
            and a.is_remote_frame == b.is_remote_frame and a.dlc == b.dlc
            and (a.is_remote_frame or bytes(a.data) == bytes(b.data)))


def describe(msg):
    if msg is None:
        return "nothing"
    kind = "remote" if msg.is_remote_frame else "data"
    width = 8 if msg.is_extended_id else 3
    return f"{msg.arbitration_id:0{width}X} {kind} DLC {msg.dlc} [{bytes(msg.data).hex(' ').upper()}]"


def burst_frame(sequence):
    return can.Message(arbitration_id=BURST_ID, is_extended_id=False,
                       data=struct.pack("<I", sequence) + BURST_PATTERN)


def command(code, argument=0):
    return can.Message(arbitration_id=COMMAND_ID, is_extended_id=True, data=struct.pack("<BI", code, argument))


def reply(code, status, value=0):
    return can.Message(arbitration_id=REPLY_ID, is_extended_id=True, data=struct.pack("<BBI", code, status, value))

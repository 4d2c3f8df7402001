"""A small CANopen slave on python-can, for the master's tests over a real
port: boot-up, NMT commands, node guarding replies with the toggle bit, and
expedited SDO upload and download on a little object dictionary."""
import struct
import sys

import can

NMT_START, NMT_STOP, NMT_PRE_OPERATIONAL, NMT_RESET_NODE, NMT_RESET_COMMUNICATION = 0x01, 0x02, 0x80, 0x81, 0x82
STATE_BOOT_UP, STATE_STOPPED, STATE_OPERATIONAL, STATE_PRE_OPERATIONAL = 0x00, 0x04, 0x05, 0x7F

ABORT_NO_OBJECT = 0x06020000
ABORT_NO_SUB_INDEX = 0x06090011
ABORT_READ_ONLY = 0x06010002
ABORT_LENGTH = 0x06070010
ABORT_COMMAND = 0x05040001


def log(text):
    print(f"slave: {text}", file=sys.stderr, flush=True)


class CanopenSlave:
    def __init__(self, bus, node_id):
        self.bus = bus
        self.node_id = node_id
        self.state = STATE_PRE_OPERATIONAL
        self.toggle = 0
        self.sdo_requests = 0
        # (index, sub): [size, value, writable]
        self.objects = {}
        self.reset_objects()

    def reset_objects(self):
        n = self.node_id
        self.objects = {
            (0x1000, 0): [4, 0x000F0191, False],   # device type
            (0x1001, 0): [1, 0x00, False],         # error register
            (0x1005, 0): [4, 0x00000080, True],    # COB-ID SYNC
            (0x1014, 0): [4, 0x80 + n, True],      # COB-ID EMCY
            (0x1017, 0): [2, 0, True],             # producer heartbeat time
            (0x1018, 0): [1, 4, False],            # identity
            (0x1018, 1): [4, 0x0000ABCD, False],
            (0x1018, 2): [4, 0x00001234, False],
            (0x1018, 3): [4, 0x00010002, False],
            (0x1018, 4): [4, 0x12345678, False],
            (0x2000, 0): [4, 0, True],             # a scratch value
            (0x2001, 0): [1, 0, True],
            (0x2002, 0): [2, 0, True],
        }

    def send(self, cob_id, data):
        self.bus.send(can.Message(arbitration_id=cob_id, is_extended_id=False, data=bytes(data)))

    def boot_up(self):
        self.state = STATE_PRE_OPERATIONAL
        self.toggle = 0
        self.send(0x700 + self.node_id, [STATE_BOOT_UP])

    def serve(self, stopping):
        while not stopping.is_set():
            try:
                msg = self.bus.recv(0.2)
            except Exception as error:
                log(f"receive failed: {error}")
                return
            if msg is None or msg.is_extended_id:
                continue
            if msg.arbitration_id == 0x000 and msg.dlc >= 2:
                self.on_nmt(msg.data[0], msg.data[1])
            elif msg.arbitration_id == 0x700 + self.node_id and msg.is_remote_frame:
                self.send(0x700 + self.node_id, [self.toggle | self.state])
                self.toggle ^= 0x80
            elif msg.arbitration_id == 0x600 + self.node_id and msg.dlc >= 4 and not msg.is_remote_frame:
                self.sdo_requests += 1
                if self.state != STATE_STOPPED:
                    self.on_sdo(bytes(msg.data).ljust(8, b"\0"))

    def on_nmt(self, command, node):
        if node not in (0, self.node_id):
            return
        if command == NMT_START:
            self.state = STATE_OPERATIONAL
        elif command == NMT_STOP:
            self.state = STATE_STOPPED
        elif command == NMT_PRE_OPERATIONAL:
            self.state = STATE_PRE_OPERATIONAL
        elif command in (NMT_RESET_NODE, NMT_RESET_COMMUNICATION):
            if command == NMT_RESET_NODE:
                self.reset_objects()
            self.boot_up()

    def abort(self, index, sub, code):
        self.send(0x580 + self.node_id, struct.pack("<BHBI", 0x80, index, sub, code))

    def on_sdo(self, request):
        specifier = request[0] >> 5
        index, sub = struct.unpack_from("<HB", request, 1)
        entry = self.objects.get((index, sub))
        if entry is None:
            known_index = any(i == index for (i, _) in self.objects)
            return self.abort(index, sub, ABORT_NO_SUB_INDEX if known_index else ABORT_NO_OBJECT)
        size, value, writable = entry
        if specifier == 2:  # initiate upload
            command = 0x43 | ((4 - size) << 2)
            self.send(0x580 + self.node_id, struct.pack("<BHBI", command, index, sub, value))
        elif specifier == 1 and request[0] & 0x02:  # expedited download
            if not writable:
                return self.abort(index, sub, ABORT_READ_ONLY)
            given = 4 - ((request[0] >> 2) & 3) if request[0] & 0x01 else size
            if given != size:
                return self.abort(index, sub, ABORT_LENGTH)
            entry[1] = int.from_bytes(request[4:4 + size], "little")
            self.send(0x580 + self.node_id, struct.pack("<BHBI", 0x60, index, sub, 0))
        else:
            self.abort(index, sub, ABORT_COMMAND)

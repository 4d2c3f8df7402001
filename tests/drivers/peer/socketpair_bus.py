"""A python-can bus over one end of a socketpair that carries SocketCAN
frame records, packed and unpacked by python-can's own SocketCAN code, so
that the driver's record layout is checked against an independent one."""
import select

import can
from can.interfaces.socketcan.socketcan import build_can_frame, dissect_can_frame

CAN_EFF_FLAG = 0x80000000
CAN_RTR_FLAG = 0x40000000
CAN_ERR_FLAG = 0x20000000
CLASSIC_FRAME_SIZE = 16


class SocketPairBus(can.BusABC):
    def __init__(self, sock, **kwargs):
        self.sock = sock
        self.channel_info = "socketpair"
        super().__init__(channel="socketpair", **kwargs)

    def send(self, msg, timeout=None):
        self.sock.sendall(build_can_frame(msg))

    def send_raw(self, can_id, dlc=0, data=b""):
        """A record as the kernel would write it (error frames)."""
        self.sock.sendall(can_id.to_bytes(4, "little") + bytes([dlc, 0, 0, 0]) + bytes(data).ljust(8, b"\0"))

    def _recv_internal(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return None, False
        record = self.sock.recv(64)
        if len(record) != CLASSIC_FRAME_SIZE:
            raise can.CanOperationError(f"record of {len(record)} bytes, not {CLASSIC_FRAME_SIZE}")
        can_id, dlc, _flags, data = dissect_can_frame(record)
        msg = can.Message(arbitration_id=can_id & 0x1FFFFFFF, is_extended_id=bool(can_id & CAN_EFF_FLAG),
                          is_remote_frame=bool(can_id & CAN_RTR_FLAG), is_error_frame=bool(can_id & CAN_ERR_FLAG),
                          dlc=dlc, data=b"" if can_id & CAN_RTR_FLAG else data[:dlc])
        return msg, False

    def shutdown(self):
        super().shutdown()
        self.sock.close()

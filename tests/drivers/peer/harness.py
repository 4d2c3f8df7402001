#!/usr/bin/env python3
"""Runs a test program against a peer on the far end of a real port.

  harness.py --transport slcan|socketpair --peer scripted|canopen [options] -- program [arguments]

slcan: socat joins two pseudo-terminals; the peer speaks SLCAN through
python-can's slcan interface on one, the program's driver opens the other
through ZANDREL_PORTS=0.1=slcan:/dev/pts/N (or, with --com, a COM port of a
Wine prefix mapped onto it). socketpair: a socketpair carrying SocketCAN
frame records; the program gets its end as ZANDREL_TEST_CAN_SOCKET=<fd>.
The program learns that a peer is there from ZANDREL_TEST_PEER. Exits with
the program's status, or 77 (skipped) when python-can or socat is missing.
"""
import argparse
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
PROGRAM_TIME_LIMIT = 240  # seconds; below the tests' own time-out, so that everything is ended here
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)

try:
    import can
except ImportError:
    print("SKIP: python3-can is not installed (apt-get install python3-can)")
    sys.exit(SKIPPED)

import canopen_slave
import scripted_peer
from socketpair_bus import SocketPairBus


def wait_for_paths(paths, process, seconds=20.0):
    deadline = time.monotonic() + seconds
    while not all(os.path.exists(p) for p in paths):
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("socat did not make its pseudo-terminals")
        time.sleep(0.01)


class SlcanLine:
    """A pty pair through socat: the peer's end and the driver's end."""

    def __init__(self, folder):
        if not shutil.which("socat"):
            print("SKIP: socat is not installed (apt-get install socat)")
            sys.exit(SKIPPED)
        self.peer_path = os.path.join(folder, "peer")
        self.driver_path = os.path.join(folder, "driver")
        self.socat = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.peer_path}", f"pty,raw,echo=0,link={self.driver_path}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_paths([self.peer_path, self.driver_path], self.socat)
        self.device = os.path.realpath(self.driver_path)
        self.bus = can.Bus(interface="slcan", channel=self.peer_path, sleep_after_open=0)

    def raw_write(self, data):
        self.bus.serialPortOrig.write(data)
        self.bus.serialPortOrig.flush()

    def raw_read(self, timeout):
        fd = self.bus.serialPortOrig.fd
        if select.select([fd], [], [], timeout)[0]:
            os.read(fd, 65536)

    def vanish(self):
        self.socat.kill()
        self.socat.wait()

    def close(self):
        # socat goes first: python-can's shutdown writes "C" and waits for the
        # pty to drain, which nobody would read any more.
        if self.socat.poll() is None:
            self.socat.terminate()
            self.socat.wait()
        try:
            self.bus.shutdown()
        except Exception:
            pass  # the line is gone


class SocketPairLine:
    def __init__(self):
        peer_end, self.driver_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.bus = SocketPairBus(peer_end)
        self.raw_write = None
        self.raw_read = None

    def vanish(self):
        self.bus.sock.shutdown(socket.SHUT_RDWR)

    def close(self):
        try:
            self.bus.shutdown()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--transport", choices=["slcan", "socketpair"], required=True)
    parser.add_argument("--peer", choices=["scripted", "canopen"], default="scripted")
    parser.add_argument("--node", type=int, default=5, help="node id of the CANopen slave")
    parser.add_argument("--com", help="map this COM port (COM5) of the Wine prefix onto the driver's end")
    parser.add_argument("--wine-prefix", help="the Wine prefix the program runs in (default $WINEPREFIX)")
    parser.add_argument("--port", default="0.1", help="the board and port the program uses")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    program = options.program[1:] if options.program[:1] == ["--"] else options.program
    if not program:
        parser.error("no program given")

    environment = dict(os.environ, ZANDREL_TEST_PEER=options.transport)
    folder = tempfile.mkdtemp(prefix="zandrel-peer-")
    pass_fds = ()
    com_link = None
    line = None
    try:
        if options.transport == "slcan":
            line = SlcanLine(folder)
            channel = line.device
            if options.com:
                prefix = options.wine_prefix or os.environ.get("WINEPREFIX")
                if not prefix:
                    parser.error("--com needs --wine-prefix or WINEPREFIX")
                com_link = os.path.join(prefix, "dosdevices", options.com.lower())
                os.makedirs(os.path.dirname(com_link), exist_ok=True)
                if os.path.lexists(com_link):
                    os.remove(com_link)
                os.symlink(line.device, com_link)
                channel = options.com
            environment["ZANDREL_PORTS"] = f"{options.port}=slcan:{channel}"
        else:
            line = SocketPairLine()
            pass_fds = (line.driver_end.fileno(),)
            environment["ZANDREL_TEST_CAN_SOCKET"] = str(line.driver_end.fileno())

        if options.peer == "canopen":
            peer = canopen_slave.CanopenSlave(line.bus, options.node)
        else:
            peer = scripted_peer.ScriptedPeer(line.bus, raw_write=line.raw_write, raw_read=line.raw_read,
                                              vanish=line.vanish)
        stopping = threading.Event()
        serving = threading.Thread(target=peer.serve, args=(stopping,), daemon=True)
        serving.start()
        try:
            process = subprocess.Popen(program, env=environment, pass_fds=pass_fds)
            if options.transport == "socketpair":
                line.driver_end.close()  # the program's copy is the only one: closing it ends the line
            try:
                status = process.wait(timeout=PROGRAM_TIME_LIMIT)
            except subprocess.TimeoutExpired:
                print(f"harness: {program[-2:]} did not end within {PROGRAM_TIME_LIMIT} s", flush=True)
                process.kill()
                process.wait()
                status = 1
        finally:
            stopping.set()
            serving.join(5)
        return status
    finally:
        if line:
            line.close()
        if com_link and os.path.lexists(com_link):
            os.remove(com_link)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

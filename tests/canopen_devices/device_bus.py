#!/usr/bin/env python3
"""node-canopen devices (devices.js) on one SLCAN line, for tests of the master.

As a module:

    from device_bus import DeviceBus, missing
    reason = missing()            # why the devices cannot run here, or None
    with DeviceBus([5, 6], heartbeat_ms=100) as bus:
        env = bus.environment()   # ZANDREL_PORTS=0.1=slcan:<pty> for board 0, port 1
        ...                       # bus.control(...) frames steer the devices

As a program, it runs a test program with the devices on board 0, port 1:

    device_bus.py --nodes 5,6 [--heartbeat MS] [--sdo-dlc-8] -- program [arguments]

--sdo-dlc-8: the devices ignore SDO requests whose DLC is not 8 (as the most
widely used open-source device stack does).

Exits with the program's status, or 77 (skipped, with the reason) when
node, socat or the installed npm packages (npm ci in this folder) are
missing.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
DEVICES_JS = os.path.join(HERE, "devices.js")

# Frames on this 29-bit identifier steer the devices (see devices.js).
CONTROL_ID = 0x1FFFFF00
EMCY, HEARTBEAT, REBOOT, INPUT, CONNECT = 1, 2, 3, 4, 5


def missing():
    """Why the devices cannot run on this machine, or None."""
    if not shutil.which("node"):
        return "node is not installed (apt-get install nodejs)"
    if not shutil.which("socat"):
        return "socat is not installed (apt-get install socat)"
    if not os.path.isdir(os.path.join(HERE, "node_modules", "canopen")):
        return "node-canopen is not installed (npm ci in %s; tools/ci/install-deps.sh does it)" % HERE
    return None


def control_data(command, node, argument=0, value=None):
    """The data of a control frame: command, node, then a 16-bit argument
    (low byte first) or a sub-index and a value byte."""
    if value is None:
        return bytes([command, node, argument & 0xFF, argument >> 8 & 0xFF])
    return bytes([command, node, argument, value])


class DeviceBus:
    """node-canopen devices with the given node ids behind one SLCAN adapter
    on a pty (socat runs devices.js on its far end). `arguments` go to
    devices.js as they are (for options a suite adds there)."""

    def __init__(self, nodes, heartbeat_ms=100, board=0, port=1, sdo_dlc_8=False, arguments=()):
        reason = missing()
        if reason:
            raise RuntimeError(reason)
        self.nodes = list(nodes)
        self.board, self.port = board, port
        self._folder = tempfile.TemporaryDirectory(prefix="canopen-devices-")
        self.path = os.path.join(self._folder.name, "adapter")
        self._log = open(os.path.join(self._folder.name, "devices.log"), "w+")
        command = "node %s --nodes %s --heartbeat %d" % (DEVICES_JS, ",".join(map(str, self.nodes)), heartbeat_ms)
        if sdo_dlc_8:
            command += " --sdo-dlc-8"
        for argument in arguments:
            command += " " + argument
        self._socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,ignoreeof,link=%s" % self.path, "EXEC:%s" % command.replace(",", "\\,")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._log)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.path):
            if self._socat.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("socat did not make the adapter's pty: " + self.log())
            time.sleep(0.01)

    def port_map(self):
        return "%d.%d=slcan:%s" % (self.board, self.port, os.path.realpath(self.path))

    def environment(self, base=None):
        env = dict(os.environ if base is None else base)
        env["ZANDREL_PORTS"] = self.port_map()
        env["TARNVIK_TEST_CANOPEN_NODES"] = ",".join(map(str, self.nodes))
        return env

    def log(self):
        """What devices.js wrote to its standard error."""
        self._log.flush()
        self._log.seek(0)
        return self._log.read()

    def close(self):
        if self._socat.poll() is None:
            self._socat.terminate()
            try:
                self._socat.wait(5)
            except subprocess.TimeoutExpired:
                self._socat.kill()
                self._socat.wait()
        self._log.close()
        self._folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", required=True, help="node ids, separated by commas")
    parser.add_argument("--heartbeat", type=int, default=100, help="producer heartbeat time in ms (0: none)")
    parser.add_argument("--sdo-dlc-8", action="store_true", help="ignore SDO requests whose DLC is not 8")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    reason = missing()
    if reason:
        print("SKIP: " + reason)
        return SKIPPED
    with DeviceBus([int(n, 0) for n in args.nodes.split(",")], args.heartbeat, sdo_dlc_8=args.sdo_dlc_8) as bus:
        status = subprocess.run(program, env=bus.environment()).returncode
        log = bus.log()
        if args.sdo_dlc_8 and "ignored" in log:
            # Every SDO request must carry 8 bytes: one that did not is a failure
            # even where the program did not notice.
            sys.stderr.write("SDO requests with another DLC than 8 reached the devices\n")
            status = status or 1
        if status != 0:
            sys.stderr.write("devices.js said:\n" + log)
        return status


if __name__ == "__main__":
    sys.exit(main())

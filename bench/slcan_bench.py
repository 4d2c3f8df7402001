#!/usr/bin/env python3
"""SLCAN through a pty pair (socat), the driver on one end: frames per
second received and sent with the peer writing (and reading) as fast as it
can, the driver's CPU per frame, and SDO round trips through the master
against the Python CANopen slave of the tests.

  /usr/bin/python3 bench/slcan_bench.py [build/bin] [frames]
"""
import os
import subprocess
import sys
import tempfile
import threading
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "drivers", "peer"))

GOAL = 20000  # frames per second each way


def pty_pair(folder):
    peer, driver = os.path.join(folder, "peer"), os.path.join(folder, "driver")
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={peer}", f"pty,raw,echo=0,link={driver}"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not (os.path.exists(peer) and os.path.exists(driver)):
        time.sleep(0.01)
    return socat, peer, os.path.realpath(driver)


def start(program, mode, argument, device):
    environment = dict(os.environ, ZANDREL_PORTS=f"0.1=slcan:{device}")
    process = subprocess.Popen([program, mode, str(argument)], env=environment, stdout=subprocess.PIPE, text=True)
    if process.stdout.readline().strip() != "ready":
        raise RuntimeError(f"{mode}: the driver's side did not start")
    return process


def raw_end(path):
    import termios
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    attributes = termios.tcgetattr(fd)
    attributes[0] = attributes[1] = attributes[3] = 0  # raw: no translation, no echo
    termios.tcsetattr(fd, termios.TCSANOW, attributes)
    return fd


def frame_lines(count):
    return b"".join(b"t0C08%08X5AA5C33C\r" % sequence for sequence in range(count))


def bench_receive(program, frames, folder):
    socat, peer, device = pty_pair(folder)
    try:
        fd = raw_end(peer)
        process = start(program, "receive", frames, device)
        data = frame_lines(frames)
        started = time.monotonic()
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view[:65536]):]
        written = time.monotonic() - started
        result = process.stdout.read().strip()
        process.wait()
        os.close(fd)
        print(f"  peer wrote {frames} frames in {written:.3f} s ({frames / written:.0f} frames/s)")
        print(f"  driver {result}")
        rate = float(result.split(": ")[1].split()[0]) if process.returncode == 0 else 0
        print(f"  received: {rate:.0f} frames/s   goal: at least {GOAL} ({'met' if rate >= GOAL else 'not met'})")
        print("  (frames lost: the peer writes far faster than any bus, and the 1024-frame FIFO overflows"
              " whenever the receiving thread is not running)")
    finally:
        socat.terminate()
        socat.wait()


def bench_send(program, frames, folder):
    socat, peer, device = pty_pair(folder)
    try:
        fd = raw_end(peer)
        process = start(program, "send", frames, device)
        lines, first, last, buffered = 0, None, None, b""
        deadline = time.monotonic() + 60
        while lines < frames and time.monotonic() < deadline:
            chunk = os.read(fd, 65536)
            now = time.monotonic()
            if first is None:
                first = now
            buffered += chunk
            *complete, buffered = buffered.split(b"\r")
            lines += sum(1 for line in complete if line.startswith(b"t0C08"))
            last = now
        result = process.stdout.read().strip()
        process.wait()
        os.close(fd)
        rate = lines / (last - first) if last and last > first else 0
        print(f"  driver: {result}")
        print(f"  peer read {lines} frames in {last - first:.3f} s")
        print(f"  sent: {rate:.0f} frames/s   goal: at least {GOAL} ({'met' if rate >= GOAL and lines == frames else 'not met'})")
    finally:
        socat.terminate()
        socat.wait()


def bench_sdo(program, seconds, folder):
    import can
    import canopen_slave
    socat, peer, device = pty_pair(folder)
    bus = can.Bus(interface="slcan", channel=peer, sleep_after_open=0)
    slave = canopen_slave.CanopenSlave(bus, 5)
    stopping = threading.Event()
    serving = threading.Thread(target=slave.serve, args=(stopping,), daemon=True)
    serving.start()
    try:
        process = start(program, "sdo", seconds, device)
        result = process.stdout.read().strip()
        process.wait()
        print(f"  {result}")
        print("  (against a slave in Python on python-can over a pty, which bounds the rate; no goal)")
    finally:
        stopping.set()
        serving.join(2)
        bus.shutdown()
        socat.terminate()
        socat.wait()


def main():
    folder_bin = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build", "bin")
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 200000
    program = os.path.join(folder_bin, "tarnvik_slcan_bench")
    with tempfile.TemporaryDirectory(prefix="zandrel-bench-") as folder:
        print(f"SLCAN through a pty pair, {frames} frames of 8 bytes each way")
        print("receiving (peer writes as fast as it can):")
        bench_receive(program, frames, folder)
        print("sending (peer reads as fast as it can):")
        bench_send(program, frames, folder)
        print("SDO expedited upload round trips, master against the Python slave:")
        bench_sdo(program, 3, folder)


if __name__ == "__main__":
    main()

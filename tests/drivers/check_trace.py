#!/usr/bin/env python3
"""Checks the bus trace against independent readers: runs the trace
writer (trace_writer.cpp) with ZANDREL_TRACE set, reads the file back with
python-can's can.LogReader (every frame, in time order, flags and data
intact, sent on b0p1 and received on b0p2), and converts it with can-utils'
log2asc. Exits 77 (skipped) when python-can or log2asc is missing.

  check_trace.py PROGRAM [RUNNER...]   (RUNNER: e.g. the Wine runner, before PROGRAM)
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer"))
try:
    import can
except ImportError:
    print("SKIP: python3-can is not installed")
    sys.exit(SKIPPED)
import peer_protocol


def fail(text):
    print(f"FAIL: {text}")
    sys.exit(1)


def main():
    if not shutil.which("log2asc"):
        print("SKIP: log2asc (can-utils) is not installed")
        return SKIPPED
    command = sys.argv[1:]
    folder = tempfile.mkdtemp(prefix="zandrel-trace-")
    try:
        path = os.path.join(folder, "trace.log")
        result = subprocess.run(command, env=dict(os.environ, ZANDREL_TRACE=path), capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"the trace writer failed ({result.returncode}): {result.stderr}")
        table = peer_protocol.load_frame_table()
        messages = list(can.LogReader(path))
        if len(messages) != 2 * len(table):
            fail(f"{len(messages)} frames in the trace, not {2 * len(table)}")
        last = 0.0
        for index, msg in enumerate(messages):
            expected = table[index // 2]
            channel = "b0p1" if index % 2 == 0 else "b0p2"
            if msg.channel != channel or not peer_protocol.same_frame(msg, expected):
                fail(f"line {index + 1}: {msg.channel} {peer_protocol.describe(msg)}, "
                     f"expected {channel} {peer_protocol.describe(expected)}")
            if msg.timestamp < last:
                fail(f"line {index + 1}: time goes back")
            last = msg.timestamp
        asc = os.path.join(folder, "trace.asc")
        converted = subprocess.run(["log2asc", "-I", path, "-O", asc, "b0p1", "b0p2"], capture_output=True, text=True)
        if converted.returncode != 0:
            fail(f"log2asc failed: {converted.stderr}")
        with open(asc) as text:
            rows = [line for line in text if " Rx " in line]
        if len(rows) != len(messages):
            fail(f"log2asc wrote {len(rows)} frames, not {len(messages)}")
        print(f"trace: {len(messages)} frames read back by can.LogReader and converted by log2asc")
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

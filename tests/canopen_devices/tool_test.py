#!/usr/bin/env python3
"""The tarnvik tool on a real SLCAN line against node-canopen devices 5 and 6
(devices.js), as a user runs it against devices of another make. Run through
device_bus.py, which starts the devices and names the line in ZANDREL_PORTS:

    device_bus.py --nodes 5,6 -- python3 tool_test.py --tool build/bin/tarnvik
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = None
OK, FAILED, ABORT = 0, 1, 4


def run(*args, stdin=None, timeout=60):
    result = subprocess.run([TOOL, "--timeout", "1000", *args], input=stdin, capture_output=True, text=True,
                            timeout=timeout)
    return result.returncode, result.stdout, result.stderr


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


class DeviceToolTest(unittest.TestCase):
    def run_ok(self, *args, **kwargs):
        status, out, err = run(*args, **kwargs)
        self.assertEqual(status, OK, "tarnvik %s\nstdout: %s\nstderr: %s" % (" ".join(args), out, err))
        return out, err

    def test_scan_finds_both_devices(self):
        out, _ = self.run_ok("--format", "json", "scan")
        nodes = {record["node"]: record for record in json_lines(out)}
        self.assertEqual(sorted(nodes), [5, 6])
        self.assertEqual(nodes[5]["vendor"], 0x4E43)
        self.assertEqual(nodes[6]["name"], "node-canopen device 6")

    def test_read_and_write_of_every_size(self):
        out, _ = self.run_ok("read", "5", "0x1018", "1", "u32")
        self.assertEqual(out, "%d\n" % 0x4E43)
        out, _ = self.run_ok("read", "6", "0x1008", "0", "vs")
        self.assertEqual(out, "node-canopen device 6\n")
        self.run_ok("write", "6", "0x2201", "0", "u8", "0x33")
        out, _ = self.run_ok("read", "6", "0x2201", "0", "u8")
        self.assertEqual(out, "51\n")
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        data = bytes((i * 13 + 1) % 256 for i in range(3000))
        path = os.path.join(folder.name, "domain.bin")
        with open(path, "wb") as file:
            file.write(data)
        self.run_ok("write", "5", "0x2000", "0", "d", "@" + path)  # a block transfer
        out, _ = self.run_ok("--format", "json", "read", "5", "0x2000", "0", "d")
        self.assertEqual(bytes.fromhex(json_lines(out)[0]["data"]), data)
        # Segmented both ways, 100 bytes: node-canopen flags its segment with
        # the last two bytes as not last.
        with open(path, "wb") as file:
            file.write(data[:100])
        self.run_ok("write", "5", "0x2000", "0", "d", "@" + path, "--no-block")
        out, _ = self.run_ok("--format", "json", "read", "5", "0x2000", "0", "d", "--no-block")
        self.assertEqual(bytes.fromhex(json_lines(out)[0]["data"]), data[:100])
        status, _, err = run("read", "5", "0x3000", "0")
        self.assertEqual(status, ABORT)
        self.assertIn("SDO abort 0x06020000", err)

    def test_an_expedited_answer_without_size_is_read_as_a_smaller_type_when_the_rest_is_0(self):
        # node-canopen answers the identity expedited without size: 4 bytes each.
        out, err = self.run_ok("read", "5", "0x1018", "2", "u16")
        self.assertEqual((out, err), ("%d\n" % 0x3101, "tarnvik: warning: node 5 1018.02: the expedited answer "
                                                       "gives no size; read as u16\n"))
        out, _ = self.run_ok("--format", "json", "read", "5", "0x1018", "2", "u16")
        self.assertEqual((json_lines(out)[0]["value"], json_lines(out)[0]["size"]), (0x3101, 2))
        out, err = self.run_ok("read", "5", "0x1018", "2", "u32")
        self.assertEqual((out, err), ("%d\n" % 0x3101, ""))
        status, out, err = run("read", "5", "0x1018", "1", "u8")  # 0x4E43: more than a byte
        self.assertEqual((status, out, err), (FAILED, "", "tarnvik: node 5 1018.01: the object holds 4 bytes, "
                                                          "u8 has 1\n"))
        status, _, err = run("read", "5", "0x1018", "1", "u64")
        self.assertEqual((status, err), (FAILED, "tarnvik: node 5 1018.01: the object holds 4 bytes, u64 has 8\n"))

    def test_nmt_goes_out_to_a_node_nobody_knows(self):
        self.run_ok("nmt", "9", "start")
        self.run_ok("nmt", "5", "preop")

    def test_pdo_map_list_remove(self):
        self.run_ok("pdo", "6", "map", "tx", "0x286", "0x2102:0:8", "--type", "254")
        out, _ = self.run_ok("pdo", "6", "list")
        self.assertIn("TPDO2  0x286  valid, type 254 (event-driven, manufacturer), inhibit 0.0 ms, event timer 0 ms, "
                      "mapped: 2102.00/8", out.splitlines())
        # Remapped while valid: node-canopen takes the change.
        self.run_ok("pdo", "6", "map", "tx", "0x286", "0x2101:0:8", "0x2102:0:8", "--type", "254")
        out, _ = self.run_ok("pdo", "6", "list")
        self.assertIn("mapped: 2101.00/8 2102.00/8", [line for line in out.splitlines() if "TPDO2" in line][0])
        self.run_ok("pdo", "6", "remove", "0x286")
        out, _ = self.run_ok("pdo", "6", "list")
        self.assertTrue([line for line in out.splitlines() if line.startswith("TPDO2")][0]
                        .startswith("TPDO2  0x286  not valid"), out)

    def test_monitor_decodes_the_heartbeats(self):
        out, _ = self.run_ok("monitor", "--for", "0.6")
        self.assertIn("heartbeat node 5 pre-operational", out)
        self.assertIn("heartbeat node 6 pre-operational", out)

    def test_configure_from_a_dcf_and_verify(self):
        out, _ = self.run_ok("configure", "5", os.path.join(HERE, "device.dcf"), "--verify")
        lines = out.splitlines()
        # TPDO2 is not valid yet: its mapping changes while it is off, and
        # it is made valid last.
        self.assertEqual(lines[2:6], ["1A01.00  Number of mapped objects = 0  (mapping off)",
                                      "1A01.01  Mapped object 1 = 0x21020008",
                                      "1A01.00  Number of mapped objects = 1  (mapping on)",
                                      "1801.01  COB-ID used by TPDO = 0x00000285  (TPDO2 enabled)"])
        self.assertIn("verified 6 values", lines[-1])
        out, _ = self.run_ok("read", "5", "0x2202", "0", "u8")
        self.assertEqual(out, "90\n")
        self.run_ok("write", "5", "0x1017", "0", "u16", "100")


def main():
    global TOOL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args, rest = parser.parse_known_args()
    TOOL = args.tool
    if "ZANDREL_PORTS" not in os.environ:
        print("SKIPPED: needs the node-canopen devices: run through device_bus.py")
        return 77
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

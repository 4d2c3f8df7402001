#!/usr/bin/python3
"""The tarnvik program as a user runs it: a subprocess on the simulated board.

Run: tool_test.py --tool PATH [TestCaseName ...]
"""
import argparse
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = None

# Exit statuses the tool documents.
OK, FAILED, USAGE, NO_ANSWER, ABORT, DRIVER = 0, 1, 2, 3, 4, 5

DEFAULT_NAME = "Zandrel simulated I/O device"


def run(*args, stdin=None, timeout=60):
    """Runs the tool; returns (status, standard output, standard error)."""
    result = subprocess.run([TOOL, *args], input=stdin, capture_output=True, text=True, timeout=timeout)
    return result.returncode, result.stdout, result.stderr


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


class ToolTest(unittest.TestCase):
    def run_ok(self, *args, **kwargs):
        status, out, err = run(*args, **kwargs)
        self.assertEqual(status, OK, f"tarnvik {' '.join(args)}\nstdout: {out}\nstderr: {err}")
        return out, err

    def shell(self, nodes, script, *options):
        """Runs a shell session on simulated nodes; returns (status, out, err)."""
        return run("--sim-nodes", nodes, *options, "shell", stdin=script)

    def tempdir(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        return directory.name


class ScanTest(ToolTest):
    def test_scan_lists_every_node_with_identity(self):
        out, _ = self.run_ok("--sim-nodes", "2,3,5", "scan")
        lines = out.splitlines()
        self.assertTrue(lines[0].startswith("node  state"))
        self.assertEqual(len(lines), 4)
        for line, node in zip(lines[1:], (2, 3, 5)):
            self.assertRegex(line, rf"^\s+{node}  pre-operational  0x000F0191\s+0x00005A44  0x00000191  "
                                   rf"0x00010000  0x0001000{node}  {DEFAULT_NAME}$")

    def test_scan_as_json(self):
        out, _ = self.run_ok("--sim-nodes", "7,100", "--format", "json", "scan")
        records = json_lines(out)
        self.assertEqual([r["node"] for r in records], [7, 100])
        self.assertEqual(records[1], {"node": 100, "state": "pre-operational", "device_type": 0x000F0191,
                                      "vendor": 0x5A44, "product": 0x191, "revision": 0x10000,
                                      "serial": 0x10000 + 100, "name": DEFAULT_NAME, "sdo": True})

    def test_empty_bus(self):
        out, _ = self.run_ok("scan")
        self.assertEqual(out, "no node answered\n")
        out, _ = self.run_ok("--format", "json", "scan")
        self.assertEqual(out, "")

    def test_stopped_node_is_found_by_its_guarding_reply(self):
        status, out, err = self.shell("2,3", "nmt 3 stop\nscan --ids 1-10\n", "--format", "json")
        self.assertEqual(status, OK, err)
        records = {r["node"]: r for r in json_lines(out)}
        self.assertEqual(records[3]["state"], "stopped")
        self.assertFalse(records[3]["sdo"])          # a stopped node serves no SDO
        self.assertIsNone(records[3]["device_type"])
        self.assertEqual(records[2]["state"], "pre-operational")

    def test_ids_limit_the_scan(self):
        out, _ = self.run_ok("--sim-nodes", "2,3,5", "--format", "json", "scan", "--ids", "3-4")
        self.assertEqual([r["node"] for r in json_lines(out)], [3])


class SdoTest(ToolTest):
    def test_read_forms(self):
        cases = [
            (["0x1000", "0", "u32"], "983441"),
            (["0x1000", "0"], "0x000F0191"),
            (["4096", "0", "u32"], "983441"),
            (["0x1008", "0", "vs"], DEFAULT_NAME),
            (["0x1018", "4", "u32"], str(0x10002)),
            (["0x6000", "0", "u8"], "2"),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                out, _ = self.run_ok("--sim-nodes", "2", "read", "2", *words)
                self.assertEqual(out, expected + "\n")

    def test_read_as_json(self):
        out, _ = self.run_ok("--sim-nodes", "2", "--format", "json", "r", "2", "0x1018", "1", "u32")
        self.assertEqual(json_lines(out), [{"node": 2, "index": 0x1018, "sub": 1, "type": "u32", "size": 4,
                                            "value": 0x5A44, "data": "445A0000"}])

    def test_values_round_trip(self):
        # The domain 0x2000 takes values of any size; the output 0x6411 is an i16.
        cases = [
            ("0x6411", "1", "i16", "-1234", "-1234"),
            ("0x6200", "2", "u8", "0xA5", "165"),
            ("0x2000", "0", "b", "true", "true"),
            ("0x2000", "0", "u64", "18446744073709551615", "18446744073709551615"),
            ("0x2000", "0", "i64", "-9223372036854775808", "-9223372036854775808"),
            ("0x2000", "0", "i32", "-2", "-2"),
            ("0x2000", "0", "r32", "3.25", "3.25"),
            ("0x2000", "0", "r64", "-1e-300", "-1e-300"),
            ("0x2000", "0", "vs", "hello, CANopen world", "hello, CANopen world"),
            ("0x2000", "0", "os", "00 FF 10 7e", "00FF107E"),
            ("0x2000", "0", "d", "0102030405060708090A", "0102030405060708090A"),
        ]
        script = ""
        for index, sub, type_, value, _ in cases:
            script += f'write 2 {index} {sub} {type_} "{value}"\nread 2 {index} {sub} {type_}\n'
        status, out, err = self.shell("2", script)
        self.assertEqual(status, OK, err)
        self.assertEqual(out.splitlines(), [expected for *_, expected in cases])

    def test_abort_is_reported_with_code_and_text(self):
        status, out, err = run("--sim-nodes", "2", "read", "2", "0x2345", "0")
        self.assertEqual(status, ABORT)
        self.assertEqual(out, "")
        self.assertEqual(err, "tarnvik: node 2 2345.00: SDO abort 0x06020000 "
                              "Object does not exist in the object dictionary\n")
        status, _, err = run("--sim-nodes", "2", "write", "2", "0x1000", "0", "u32", "1")
        self.assertEqual(status, ABORT)
        self.assertIn("0x06010002 Attempt to write a read only object", err)

    def test_wrong_size_for_the_type(self):
        status, _, err = run("--sim-nodes", "2", "read", "2", "0x6000", "1", "u16")
        self.assertEqual(status, FAILED)
        self.assertIn("holds 1 bytes, u16 has 2", err)

    def test_absent_and_stopped_nodes(self):
        status, _, err = run("--sim-nodes", "2", "read", "9", "0x1000", "0")
        self.assertEqual(status, NO_ANSWER)
        self.assertIn("node 9 does not answer", err)
        status, _, err = self.shell("2", "nmt 2 stop\nread 2 0x1000 0\n")
        self.assertEqual(status, FAILED)
        self.assertIn("stopped", err)


class DomainFilesTest(ToolTest):
    def test_domain_round_trip_through_files(self):
        directory = self.tempdir()
        data = bytes(random.Random(15).randrange(256) for _ in range(4000))
        source = os.path.join(directory, "in.bin")
        with open(source, "wb") as f:
            f.write(data)
        for option in ([], ["--block"], ["--no-block"]):
            with self.subTest(option=option):
                target = os.path.join(directory, "out.bin")
                status, out, err = self.shell(
                    "4", f"write 4 0x2000 0 d @{source} {' '.join(option)}\n"
                         f"read 4 0x2000 0 d @{target} {' '.join(option)}\n")
                self.assertEqual(status, OK, err)
                self.assertEqual(out, "")
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), data)
                os.remove(target)

    def test_domain_read_as_json_and_too_long_a_write(self):
        directory = self.tempdir()
        target = os.path.join(directory, "out.bin")
        out, _ = self.run_ok("--sim-nodes", "4", "--format", "json", "read", "4", "0x2000", "0", "d", "@" + target)
        self.assertEqual(json_lines(out)[0]["size"], 4096)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), bytes(i % 251 for i in range(4096)))
        big = os.path.join(directory, "big.bin")
        with open(big, "wb") as f:
            f.write(bytes(5000))
        status, _, err = run("--sim-nodes", "4", "write", "4", "0x2000", "0", "d", "@" + big)
        self.assertEqual(status, ABORT)
        self.assertIn("0x06070012", err)


class BadArgumentsTest(ToolTest):
    CASES = [
        (["frobnicate"], "unknown command 'frobnicate'"),
        ([], "missing command"),
        (["read", "0", "0x1000", "0"], "bad node id '0'"),
        (["read", "128", "0x1000", "0"], "bad node id '128'"),
        (["read", "two", "0x1000", "0"], "bad node id 'two'"),
        (["read", "2", "0x10000", "0"], "bad index '0x10000'"),
        (["read", "2", "0x1000", "256"], "bad sub-index '256'"),
        (["read", "2", "0x1000", "0", "u7"], "bad type 'u7'"),
        (["read", "2", "0x1000"], "missing arguments"),
        (["write", "2", "0x6200", "1", "u8", "256"], "bad value for u8 '256'"),
        (["write", "2", "0x6200", "1", "i8", "-129"], "bad value for i8 '-129'"),
        (["write", "2", "0x6200", "1", "u16", "12abc"], "bad value for u16 '12abc': not a number"),
        (["write", "2", "0x6200", "1", "u8", "-1"], "bad value for u8 '-1'"),
        (["write", "2", "0x2000", "0", "r32", "1e39"], "too large for r32"),
        (["write", "2", "0x2000", "0", "b", "2"], "bad value for b '2'"),
        (["write", "2", "0x2000", "0", "os", "ABC"], "hex pairs expected"),
        (["write", "2", "0x2000", "0", "d", "@/nonexistent/file.bin"], "cannot read the file"),
        (["write", "2", "0x2000", "0", "u32", "@/etc/hostname"], "only vs, os and d"),
        (["read", "2", "0x2000", "0", "u32", "@x"], "only vs, os and d"),
        (["--port", "9.1", "scan"], "bad port '9.1'"),
        (["--baud", "300k", "scan"], "bad bit rate '300k'"),
        (["--timeout", "0", "scan"], "bad --timeout"),
        (["--format", "xml", "scan"], "bad --format 'xml'"),
        (["--sim-nodes", "0", "scan"], "bad node id '0'"),
        (["read", "2", "0x1000", "0", "--for", "1"], "--for does not apply to read"),
        (["--bogus", "scan"], "unknown option --bogus"),
        (["nmt", "2", "jump"], "bad NMT command 'jump'"),
        (["nmt", "200", "start"], "bad node id '200'"),
        (["sync", "0", "10"], "bad COB-ID '0'"),
        (["sync", "0x80", "10", "--for", "soon"], "bad --for 'soon'"),
        (["send", "1234#00"], "bad frame '1234#00'"),
        (["send", "123#001122334455667788"], "bad frame"),
        (["send", "800#00"], "bad frame '800#00'"),
        (["pdo", "2", "map", "sideways", "0x182", "0x6000:1:8"], "bad direction 'sideways'"),
        (["pdo", "2", "map", "tx", "0x382", "0x6000:1:65"], "bad bit length '65'"),
        (["pdo", "send", "0x182", "01"], "name its node with --node"),
        (["monitor", "--input", "/nonexistent/log"], "cannot read the file"),
        (["sim", "unplug", "9"], "not one of the --sim-nodes"),
    ]

    def test_bad_arguments(self):
        for words, message in self.CASES:
            with self.subTest(words=words):
                status, out, err = run("--sim-nodes", "2", *words) if words[:1] != ["--sim-nodes"] else run(*words)
                self.assertEqual(status, USAGE, f"stdout: {out} stderr: {err}")
                self.assertIn(message, err)
                self.assertEqual(out, "")
                self.assertEqual(err.splitlines()[0].count("tarnvik:"), 1)

    def test_help_and_version(self):
        out, _ = self.run_ok("--help")
        for word in ("scan", "read NODE INDEX SUB", "write NODE INDEX SUB TYPE VALUE", "monitor", "Exit status:",
                     "130"):
            self.assertIn(word, out)
        out, _ = self.run_ok("read", "--help")
        self.assertTrue(out.startswith("  read NODE INDEX SUB"))
        out, _ = self.run_ok("--version")
        self.assertRegex(out, r"^tarnvik \d+\.\d+ \(master library \d+\.\d+, board driver \d+\.\d+\)\n$")


class NmtTest(ToolTest):
    def test_commands_and_states(self):
        status, out, err = self.shell("2,3", "nmt 2 start\nstate 2\nstate 3\nnmt all stop\nstate 3\n"
                                             "nmt all preop\nstate 2\nnmt 3 reset\nstate 3\n")
        self.assertEqual(status, OK, err)
        self.assertEqual(out.splitlines(),
                         ["operational", "pre-operational", "stopped", "pre-operational", "pre-operational"])

    def test_state_as_json(self):
        out, _ = self.run_ok("--sim-nodes", "6", "--format", "json", "state", "6")
        self.assertEqual(json_lines(out), [{"node": 6, "state": "pre-operational", "value": 0x7F}])


class PdoTest(ToolTest):
    def test_list_decodes_parameters(self):
        out, _ = self.run_ok("--sim-nodes", "2", "pdo", "2", "list")
        lines = out.splitlines()
        self.assertEqual(len(lines), 8)
        self.assertEqual(lines[4], "TPDO1  0x182  valid, type 255 (event-driven, profile), inhibit 0.0 ms, "
                                   "event timer 0 ms, mapped: 6000.01/8 6000.02/8")
        self.assertTrue(lines[2].startswith("RPDO3  0x402  not valid"))
        out, _ = self.run_ok("--sim-nodes", "2", "--format", "json", "pdo", "2", "list")
        records = json_lines(out)
        self.assertEqual(records[1]["mapping"], [{"index": 0x6411, "sub": s, "bits": 16} for s in range(1, 5)])
        self.assertEqual([r["pdo"] for r in records], [f"RPDO{n}" for n in range(1, 5)] + [f"TPDO{n}" for n in range(1, 5)])

    def test_map_then_watch_decodes_by_the_mapping(self):
        status, out, err = self.shell("2", "pdo 2 map tx 0x382 0x6000:1:8 0x64010110 --type 254\n"
                                           "nmt 2 start\npdo watch 2 --count 9 --for 30\n", "--format", "json")
        self.assertEqual(status, OK, err)
        records = json_lines(out)
        self.assertEqual(len(records), 2 + 9)  # the map command's record, then the PDOs
        frames = [r for r in records if r.get("pdo") == "TPDO3"]
        self.assertGreaterEqual(len(frames), 2, out)
        for frame in frames:
            values = frame["values"]
            self.assertEqual(set(values), {"6000.01", "6401.01"})
            data = bytes.fromhex(frame["data"])
            self.assertEqual(values["6000.01"], data[0])
            self.assertEqual(values["6401.01"], int.from_bytes(data[1:3], "little"))
        counts = [f["values"]["6000.01"] for f in frames]
        self.assertEqual(counts, sorted(counts))  # the simulated input counts up

    def test_send_drives_outputs(self):
        # The state query's round trip follows the PDO on the bus: the device has it then.
        status, out, err = self.shell("3", "nmt 3 start\npdo send 0x203 3C5A\nstate 3\nsim output 3 1\n"
                                           "sim output 3 2\npdo 3 remove 0x203\n")
        self.assertEqual(status, OK, err)
        self.assertEqual(out.splitlines(), ["operational", "60", "90"])


class GuardAndEmergenciesTest(ToolTest):
    def test_guard_reports_a_lost_node(self):
        # Late enough for the node to be added and guarded first, also under sanitizers.
        status, out, err = self.shell("2,3", "sim unplug 3 --after 1500\nguard 3 50 3 --for 30\n")
        self.assertEqual(status, NO_ANSWER)
        self.assertEqual(out, "node 3 lost: no guarding reply within 150 ms\n")
        self.assertIn("node 3 was lost", err)

    def test_guard_of_a_present_node_ends_with_success(self):
        out, _ = self.run_ok("--sim-nodes", "2", "guard", "2", "20", "3", "--for", "0.3")
        self.assertEqual(out, "")

    def test_emergencies_are_decoded(self):
        status, out, err = self.shell("2,3", "sim emcy 3 0x3210 0x05 --after 1500\nemcy 2 3 --count 1 --for 30\n",
                                      "--format", "json")
        self.assertEqual(status, OK, err)
        self.assertEqual(json_lines(out), [{"node": 3, "cob_id": 0x83, "code": 0x3210,
                                            "text": "voltage inside the device", "register": 5,
                                            "register_text": "generic, voltage", "data": "0000000000"}])
        status, out, err = self.shell("2", "sim emcy 2 0x8130 0x11 --after 1500\nemcy --count 1 --for 30\n")
        self.assertEqual(status, OK, err)
        self.assertEqual(out, "node 2 0x8130 communication: life guard error or heartbeat error, register 0x11 "
                              "(generic, communication), data 0000000000\n")

    def test_sync_runs_for_its_time(self):
        directory = self.tempdir()
        log = os.path.join(directory, "bus.log")
        out, _ = self.run_ok("--log", log, "sync", "0x80", "10", "--for", "0.5")
        self.assertRegex(out, r"^SYNC 0x080 every 10 ms for \d\.\d\d s\n$")
        seconds = float(out.split()[-2])
        with open(log) as f:
            syncs = [line for line in f if line.rstrip().endswith(" b0p1 080#")]
        self.assertLessEqual(abs(len(syncs) - seconds * 100), 10, (len(syncs), seconds))


class MonitorTest(ToolTest):
    # Frames of a candump log and the decoded column the monitor shows for them.
    KNOWN = [
        ("000#0105", "NMT start node 5"),
        ("000#8200", "NMT reset-comm all nodes"),
        ("080#", "SYNC"),
        ("080#07", "SYNC counter 7"),
        ("085#1032050000000000", "EMCY node 5 0x3210 voltage inside the device, register 0x05 (generic, voltage)"),
        ("085#0000000000000000", "EMCY node 5 error reset, register 0x00"),
        ("100#001122334455", "TIME"),
        ("185#0100", "TPDO1 node 5"),
        ("305#00112233", "RPDO2 node 5"),
        ("485#R", "TPDO4 node 5 remote request"),
        ("605#4000100000000000", "SDO request node 5 upload 1000.00"),
        ("585#4300100091010F00", "SDO response node 5 upload 1000.00 expedited 4 bytes 91 01 0F 00"),
        ("605#2F00620105000000", "SDO request node 5 download 6200.01 expedited 1 byte 05"),
        ("585#6000620100000000", "SDO response node 5 download 6200.01"),
        ("585#8045230000000206", "SDO response node 5 abort 2345.00 0x06020000 "
                                 "Object does not exist in the object dictionary"),
        ("585#410810001C000000", "SDO response node 5 upload 1008.00 segmented, 28 bytes"),
        ("605#6000000000000000", "SDO request node 5 upload segment toggle 0"),
        ("585#005A616E6472656C", "SDO response node 5 upload segment toggle 0, 7 bytes"),
        ("585#1969636500000000", "SDO response node 5 upload segment toggle 1, 3 bytes, last"),
        ("605#C600200000100000", "SDO request node 5 block download 2000.00, 4096 bytes"),
        ("585#A40020007F000000", "SDO response node 5 block download 2000.00, 127 segments per block"),
        ("605#0100000000000000", "SDO request node 5 block segment 1"),
        ("605#8200000000000000", "SDO request node 5 block segment 2 last"),
        ("585#A2027F0000000000", "SDO response node 5 block download ack 2, next block 127 segments"),
        ("605#C900000000000000", "SDO request node 5 block download end, 2 bytes unused in the last segment"),
        ("585#A100000000000000", "SDO response node 5 block download end"),
        ("605#A00020007F000000", "SDO request node 5 block upload 2000.00, 127 segments per block, "
                                 "switch at 0 bytes"),
        ("585#C600200000100000", "SDO response node 5 block upload 2000.00, 4096 bytes"),
        ("605#A300000000000000", "SDO request node 5 block upload start"),
        ("585#0100000000000000", "SDO response node 5 block segment 1"),
        ("585#8200000000000000", "SDO response node 5 block segment 2 last"),
        ("605#A2027F0000000000", "SDO request node 5 block upload ack 2, next block 127 segments"),
        ("585#C900000000000000", "SDO response node 5 block upload end, 2 bytes unused in the last segment"),
        ("605#A100000000000000", "SDO request node 5 block upload end"),
        ("705#R1", "guarding request node 5"),
        ("705#85", "guarding reply node 5 operational, toggle 1"),
        ("705#05", "heartbeat node 5 operational"),
        ("705#7F", "heartbeat node 5 pre-operational"),
        ("705#04", "heartbeat node 5 stopped"),
        ("705#00", "boot-up node 5"),
        ("7E5#0400000000000000", "LSS request"),
        ("12345678#00", ""),
        ("7FF#0011", ""),
    ]

    def test_decoded_column_of_known_frames(self):
        directory = self.tempdir()
        log = os.path.join(directory, "known.log")
        with open(log, "w") as f:
            for i, (frame, _) in enumerate(self.KNOWN):
                f.write(f"({1700000000 + i * 0.001:.6f}) can0 {frame}\n")
        out, _ = self.run_ok("monitor", "--input", log)
        lines = out.splitlines()
        self.assertEqual(len(lines), len(self.KNOWN))
        for line, (frame, decoded) in zip(lines, self.KNOWN):
            with self.subTest(frame=frame):
                self.assertIn(" can0  ", line)
                if decoded:
                    self.assertTrue(line.endswith("  " + decoded), line)
                else:
                    self.assertNotRegex(line, r"[A-Za-z]{4,}$")
        out, _ = self.run_ok("--format", "json", "monitor", "--input", log)
        records = json_lines(out)
        self.assertEqual([r["decoded"] for r in records], [d for _, d in self.KNOWN])
        self.assertEqual(records[0]["time"], 0)
        self.assertEqual(records[-2]["id"], 0x12345678)
        self.assertTrue(records[-2]["extended"])

    def test_live_monitor_sees_boot_ups_and_a_commands_frames(self):
        out, _ = self.run_ok("--sim-nodes", "2,3", "monitor", "--count", "2")
        lines = out.splitlines()
        self.assertEqual(len(lines), 2)
        self.assertRegex(lines[0], r"^\(\s*\d+\.\d{6}\)  b0p1  702\s+\[1\]  00\s+boot-up node 2$")
        self.assertRegex(lines[1], r"boot-up node 3$")
        out, err = self.run_ok("--sim-nodes", "2", "--frames", "read", "2", "0x1000", "0", "u32")
        self.assertEqual(out, "983441\n")
        self.assertIn("602      [4]  40 00 10 00", err)
        self.assertIn("SDO response node 2 upload 1000.00 expedited 4 bytes 91 01 0F 00", err)

    def test_send_puts_a_raw_frame_on_the_bus(self):
        out, err = self.run_ok("--sim-nodes", "2", "--frames", "send", "602#4000100000000000")
        self.assertEqual(out, "")
        self.assertIn("SDO request node 2 upload 1000.00", err)
        self.assertIn("SDO response node 2 upload 1000.00 expedited 4 bytes 91 01 0F 00", err)
        out, err = self.run_ok("--sim-nodes", "2", "--frames", "--format", "json", "send", "702#R1")
        self.assertEqual(json_lines(out), [{"id": 0x702, "extended": False, "remote": True, "dlc": 1, "data": ""}])
        self.assertIn("guarding request node 2\n", err)
        self.assertIn("guarding reply node 2 pre-operational, toggle 0\n", err)


class CandumpLogTest(ToolTest):
    def test_log_reads_back_with_python_can(self):
        try:
            import can
        except ImportError:
            print("SKIPPED: python3-can is not installed")
            self.skipTest("python3-can is not installed")
        directory = self.tempdir()
        log = os.path.join(directory, "bus.log")
        self.run_ok("--sim-nodes", "2", "--log", log, "read", "2", "0x1008", "0", "vs")
        frames = list(can.LogReader(log))
        self.assertGreater(len(frames), 10)
        self.assertEqual(frames[0].arbitration_id, 0x702)           # boot-up
        self.assertEqual(bytes(frames[0].data), b"\x00")
        self.assertTrue(frames[1].is_remote_frame)                  # the master's guarding request
        self.assertEqual(frames[1].channel, "b0p1")
        times = [f.timestamp for f in frames]
        self.assertEqual(times, sorted(times))
        self.assertGreater(times[0], 1.6e9)
        uploads = [f for f in frames if f.arbitration_id == 0x582 and f.data[0] == 0x41]
        self.assertEqual(bytes(uploads[0].data), bytes.fromhex("410810001C000000"))
        # The monitor decodes its own log.
        out, _ = self.run_ok("monitor", "--input", log)
        self.assertIn("SDO response node 2 upload 1008.00 segmented, 28 bytes", out)


class InterruptTest(ToolTest):
    def interrupt_after(self, seconds, *args, first_line=False):
        with tempfile.TemporaryFile("w+") as errors:
            process = subprocess.Popen([TOOL, *args], stdout=subprocess.PIPE, stderr=errors, text=True)
            head = process.stdout.readline() if first_line else ""  # running for sure
            time.sleep(seconds)
            process.send_signal(signal.SIGINT)
            out = head + process.stdout.read()  # to the end: the program has ended
            status = process.wait(timeout=30)
            errors.seek(0)
            return status, out, errors.read()

    def test_ctrl_c_ends_running_commands_cleanly(self):
        status, out, err = self.interrupt_after(0.3, "--sim-nodes", "2,3", "monitor", first_line=True)
        self.assertEqual(status, OK, err)
        self.assertIn("boot-up node 2", out)
        self.assertIn("boot-up node 3", out)
        status, out, err = self.interrupt_after(0.8, "sync", "0x80", "10")
        self.assertEqual(status, OK, err)
        self.assertRegex(out, r"^SYNC 0x080 every 10 ms for \d\.\d\d s\n$")
        status, out, err = self.interrupt_after(1.0, "--sim-nodes", "2", "guard", "2", "20", "3")
        self.assertEqual(status, OK, err)


class ShellTest(ToolTest):
    def test_first_failure_ends_a_script(self):
        status, out, err = self.shell("2", "# a comment\n\nread 2 0x1000 0 u32\nread 2 0x2345 0\nread 2 0x1000 0\n")
        self.assertEqual(status, ABORT)
        self.assertEqual(out, "983441\n")
        self.assertIn("SDO abort 0x06020000", err)

    def test_session_options_are_fixed(self):
        status, _, err = self.shell("2", "read 2 0x1000 0 --port 0.2\n")
        self.assertEqual(status, USAGE)
        self.assertIn("--port is fixed for the session", err)

    def test_script_file(self):
        directory = self.tempdir()
        script = os.path.join(directory, "script.txt")
        with open(script, "w") as f:
            f.write('write 2 0x2000 0 vs "two words"\nread 2 0x2000 0 vs\nexit\nread 2 0x2345 0\n')
        out, _ = self.run_ok("--sim-nodes", "2", "shell", script)
        self.assertEqual(out, "two words\n")


def main():
    global TOOL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    options, rest = parser.parse_known_args()
    TOOL = os.path.abspath(options.tool)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The tarnvik program as a user runs it: a subprocess on the simulated board.

Run: tool_test.py --tool PATH [TestCaseName ...]
"""
import argparse
import json
import os
import random
import re
import shutil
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

DATASHEETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "datasheets")
IO_EDS = os.path.normpath(os.path.join(DATASHEETS, "zandrel_io401.eds"))
LOGGER_EDS = os.path.normpath(os.path.join(DATASHEETS, "zandrel_logger.eds"))
LOGGER_DCF = os.path.normpath(os.path.join(DATASHEETS, "zandrel_logger.dcf"))
NETWORK_YML = os.path.normpath(os.path.join(DATASHEETS, "network_io8.yml"))
NETWORK_DCF = os.path.normpath(os.path.join(DATASHEETS, "network_io8.dcf"))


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

    def edited_copy(self, source, old, new):
        """A copy of the data sheet `source` with `old` replaced by `new` (which must be there)."""
        with open(source) as f:
            text = f.read()
        self.assertIn(old, text)
        path = os.path.join(self.tempdir(), "edited" + os.path.splitext(source)[1])
        with open(path, "w") as f:
            f.write(text.replace(old, new))
        return path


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
        for options in ([], ["--format", "json"]):
            out, err = self.run_ok(*options, "scan")
            self.assertEqual((out, err), ("", "tarnvik: no node answered\n"))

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
            # The whole set of CiA 309-3 tokens.
            ("0x2000", "0", "u24", "16777215", "16777215"),
            ("0x2000", "0", "i24", "-8388608", "-8388608"),
            ("0x2000", "0", "u40", "0xFFFFFFFFFF", str(0xFFFFFFFFFF)),
            ("0x2000", "0", "i48", "-2", "-2"),
            ("0x2000", "0", "u56", "72057594037927935", "72057594037927935"),
            ("0x2000", "0", "i56", "-36028797018963968", "-36028797018963968"),
            ("0x2000", "0", "t", "2024-05-01T12:30:00.250", "2024-05-01T12:30:00.250"),
            ("0x2000", "0", "td", "90061.5", "90061.5"),
            ("0x2000", "0", "us", "Grüße, Ω", "Grüße, Ω"),
            ("0x2000", "0", "vs", "Grüße", "Grüße"),
            # One rule for whole numbers: a leading 0 is octal, $NODEID the node's id.
            ("0x2000", "0", "u16", "010", "8"),
            ("0x2000", "0", "u16", "$NODEID+0x300", str(0x302)),
            ("0x2000", "0", "i16", "0xFFFF", "-1"),
        ]
        script = ""
        for index, sub, type_, value, _ in cases:
            script += f'write 2 {index} {sub} {type_} "{value}"\nread 2 {index} {sub} {type_}\n'
        status, out, err = self.shell("2", script)
        self.assertEqual(status, OK, err)
        self.assertEqual(out.splitlines(), [expected for *_, expected in cases])

    def test_a_unicode_string_read_as_visible_string_shows_its_bytes_whole(self):
        status, out, err = self.shell("2", 'write 2 0x2000 0 us "Hall 3"\nread 2 0x2000 0 vs\nread 2 0x2000 0 us\n'
                                           "read 2 0x2000 0 os\n")
        self.assertEqual(status, OK, err)
        self.assertEqual(out, "H\\x00a\\x00l\\x00l\\x00 \\x003\nHall 3\n480061006C006C0020003300\n")
        status, out, err = self.shell("2", 'write 2 0x2000 0 us "Hall 3"\nread 2 0x2000 0 vs\n', "--format", "json")
        self.assertEqual(json_lines(out)[1]["value"], "H\\x00a\\x00l\\x00l\\x00 \\x003")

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
        self.assertIn("node 9 does not answer (nothing within 500 ms)", err)
        # The wait is the SDO time-out, in a shell whose master runs too.
        status, out, err = self.shell("2", "read 2 0x1000 0\nread 9 0x1000 0\n", "--timeout", "50")
        self.assertEqual((status, out), (NO_ANSWER, "0x000F0191\n"), err)
        self.assertIn("node 9 does not answer (nothing within 50 ms)", err)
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
        (["write", "2", "0x6200", "1", "u8", "256"], "256 is outside 0..255 for u8"),
        (["write", "2", "0x6200", "1", "i8", "-129"], "-129 is outside -128..127 for i8"),
        (["write", "2", "0x6200", "1", "u8", "0x100"], "'0x100' is 256, outside 0..255 for u8"),
        (["write", "2", "0x6200", "1", "u8", "$NODEID+0x300"], "'$NODEID+0x300' is 770, outside 0..255 for u8"),
        (["write", "2", "0x6200", "1", "u8"], "missing arguments: VALUE after the type u8"),
        (["write", "2", "0x2000", "0", "t", "2024-13-01T00:00:00"], "bad value for t '2024-13-01T00:00:00'"),
        (["write", "2", "0x2000", "0", "td", "-1"], "bad value for td '-1'"),
        (["write", "2", "0x6200", "1", "u16", "12abc"], "bad value for u16 '12abc': not a number"),
        (["write", "2", "0x6200", "1", "u8", "-1"], "-1 is outside 0..255 for u8"),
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
        (["sim", "heartbeat", "2", "loud"], "bad heartbeat setting 'loud'"),
        (["heartbeat", "2", "0", "100"], "must be above 0"),
        (["configure", "2"], "missing arguments"),
        (["read", "2", "0x1017"], "or --eds 2=FILE to name objects"),
        (["--eds", "nothing", "scan"], "bad --eds 'nothing'"),
        (["--eds", "0=x.eds", "scan"], "bad node id '0'"),
        (["--sim-node", f"2={LOGGER_EDS}", "scan"], "node 2 is simulated twice"),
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
                     "130", "NODE OBJECT VALUE", "configure NODE FILE [--verify]", "heartbeat NODE PRODUCER_MS CONSUMER_MS",
                     "--sim-node LIST=FILE", "--eds LIST=FILE", "reboot NODE"):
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

    def test_commands_go_out_whether_or_not_the_node_is_there(self):
        # Unconfirmed, as on any CAN tool: node 9 is not on the bus.
        status, _, err = run("--sim-nodes", "2", "--frames", "nmt", "9", "start")
        self.assertEqual(status, OK, err)
        self.assertIn("000      [2]  01 09", err)
        self.assertNotIn("709", err)  # nothing asked of node 9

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

    def test_a_valid_pdo_is_remapped_in_the_cia_301_order(self):
        log = os.path.join(self.tempdir(), "bus.log")
        status, _, err = run("--sim-nodes", "2", "--log", log, "pdo", "2", "map", "tx", "0x182", "0x6000:1:8")
        self.assertEqual(status, OK, err)
        writes = [(index, sub, data) for index, sub, data in sdo_downloads(log, 2) if index in (0x1800, 0x1A00)]
        # Not valid first, valid last, and the mapping off while it changes.
        self.assertEqual(writes[0], (0x1800, 1, "82010080"))
        self.assertEqual(writes[-1], (0x1800, 1, "82010000"))
        self.assertEqual(writes[1], (0x1A00, 0, "00"))
        status, out, err = self.shell("2", "pdo 2 map tx 0x182 0x6000:1:8 --type 254\npdo 2 list\n")
        self.assertEqual(status, OK, err)
        self.assertIn("TPDO1  0x182  valid, type 254 (event-driven, manufacturer), inhibit 0.0 ms, event timer 0 ms, "
                      "mapped: 6000.01/8", out.splitlines())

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

    def test_watchers_without_nodes_keep_what_comes_while_they_look_for_nodes(self):
        # The emergency comes during the search for nodes (about the SDO time-out).
        status, out, err = self.shell("2,3", "sim emcy 3 0x3210 0x05 --after 50\nemcy --count 1 --for 30\n")
        self.assertEqual(status, OK, err)
        self.assertTrue(out.startswith("node 3 0x3210 voltage inside the device"), out)
        # An operational node's transmit PDOs of that time are shown too, decoded.
        status, out, err = self.shell("2", "nmt 2 start\npdo watch --count 3 --for 30\n", "--format", "json")
        self.assertEqual(status, OK, err)
        self.assertEqual(len([r for r in json_lines(out) if "pdo" in r]), 3)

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
        # Told by what was asked: a boot-up after a reset while a guarding request is outstanding, the reply to that
        # request, heartbeats.
        ("000#8106", "NMT reset node 6"),
        ("706#R1", "guarding request node 6"),
        ("706#00", "boot-up node 6"),
        ("706#7F", "guarding reply node 6 pre-operational, toggle 0"),
        ("706#R1", "guarding request node 6"),
        ("706#FF", "guarding reply node 6 pre-operational, toggle 1"),
        ("706#7F", "heartbeat node 6 pre-operational"),
        ("706#05", "heartbeat node 6 operational"),
        ("706#R1", "guarding request node 6"),
        ("706#85", "guarding reply node 6 operational, toggle 1"),   # a heartbeat never has bit 7 set
        ("707#FF", "guarding reply node 7 pre-operational, toggle 1"),  # its request not in the log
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
        self.assertIn("602      [8]  40 00 10 00 00 00 00 00", err)
        self.assertIn("SDO response node 2 upload 1000.00 expedited 4 bytes 91 01 0F 00", err)

    def test_a_reset_nodes_boot_up_and_the_replies_after_it_are_told_apart(self):
        status, out, err = self.shell("2", "nmt 2 reset\nstate 2\nstate 2\n", "--frames")
        self.assertEqual(status, OK, err)
        lines = [line for line in err.splitlines() if " 702 " in line]
        self.assertTrue(any(line.endswith("boot-up node 2") for line in lines), lines)
        self.assertFalse([line for line in lines if "heartbeat" in line or "reply node 2 boot-up" in line], lines)
        replies = [line[-1] for line in lines if "guarding reply" in line]
        self.assertEqual(replies[-2:], ["0", "1"])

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

    def test_help_inside_the_shell(self):
        status, out, err = self.shell("2", "help\nhelp read\nhelp frobnicate\n")
        self.assertEqual(status, USAGE, err)
        self.assertIn("Commands of the shell", out)
        self.assertIn("  read NODE INDEX SUB", out)
        self.assertIn("Reads an object by SDO", out)
        self.assertIn("unknown command 'frobnicate'", err)

    def test_the_monitor_logs_inside_the_shell(self):
        log = os.path.join(self.tempdir(), "monitor.log")
        status, out, err = self.shell("2,3", f"monitor --log {log} --count 2 --for 30\nread 2 0x1000 0 u32\n")
        self.assertEqual(status, OK, err)
        self.assertTrue(out.endswith("983441\n"), out)
        self.assertEqual([data for ident, data in candump_frames(log)], [b"\x00", b"\x00"])  # the two boot-ups

    def test_a_terminal_gets_line_editing_and_history(self):
        import pty
        import select
        controller, terminal = pty.openpty()
        environment = dict(os.environ, TERM="xterm")
        process = subprocess.Popen([TOOL, "--sim-nodes", "2", "shell"], stdin=terminal, stdout=terminal,
                                   stderr=terminal, env=environment, close_fds=True)
        os.close(terminal)
        seen = b""

        def until(text, seconds=30):
            nonlocal seen
            end = time.monotonic() + seconds
            while text.encode() not in seen:
                left = end - time.monotonic()
                self.assertGreater(left, 0, "no %r on the terminal: %r" % (text, seen))
                if select.select([controller], [], [], left)[0]:
                    try:
                        seen += os.read(controller, 4096)
                    except OSError:
                        break
            found = seen.decode(errors="replace")
            seen = b""
            return found

        def keys(data):
            # Typed once the editor has the terminal (out of line mode), as a person types at its prompt.
            import termios
            end = time.monotonic() + 30
            while termios.tcgetattr(controller)[3] & termios.ICANON:
                self.assertLess(time.monotonic(), end, "the terminal stays in line mode")
                time.sleep(0.005)
            os.write(controller, data)

        try:
            until("tarnvik> ")
            os.write(controller, b"help\r")
            self.assertIn("Up and Down go through the lines typed", until("tarnvik> "))
            os.write(controller, b"read 2 0x1018 4 u32\r")
            self.assertIn(str(0x10002), until("tarnvik> "))
            # Up brings the last line back; Ctrl-A and a changed node edit it.
            keys(b"\x1b[A\r")
            screen = until("tarnvik> ")
            self.assertIn(str(0x10002), screen)
            self.assertNotIn("^[[A", screen)
            # Up, Home, five times Right, Delete, 9: node 2 becomes 9.
            keys(b"\x1b[A\x01" + b"\x1b[C" * 5 + b"\x1b[3~9\r")
            self.assertIn("node 9 does not answer", until("tarnvik> "))
            os.write(controller, b"exit\r")
            self.assertEqual(process.wait(timeout=30), NO_ANSWER)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(controller)

    def test_script_file(self):
        directory = self.tempdir()
        script = os.path.join(directory, "script.txt")
        with open(script, "w") as f:
            f.write('write 2 0x2000 0 vs "two words"\nread 2 0x2000 0 vs\nexit\nread 2 0x2345 0\n')
        out, _ = self.run_ok("--sim-nodes", "2", "shell", script)
        self.assertEqual(out, "two words\n")


class SlcanPeer:
    """An SLCAN adapter made of a socat pty pair: the tool opens `adapter`, the test plays the device on the other
    end. stop() takes the pair away, as an unplugged adapter; start() brings it back under the same name."""

    def __init__(self, directory):
        self.adapter = os.path.join(directory, "adapter")
        self.peer = os.path.join(directory, "peer")
        self.process = None
        self.fd = None
        self.received = b""

    def start(self):
        self.process = subprocess.Popen(["socat", f"pty,raw,echo=0,link={self.adapter}",
                                         f"pty,raw,echo=0,link={self.peer}"])
        end = time.monotonic() + 30
        while not (os.path.exists(self.adapter) and os.path.exists(self.peer)):
            if time.monotonic() > end or self.process.poll() is not None:
                raise AssertionError("socat made no pty pair")
            time.sleep(0.01)
        self.fd = os.open(self.peer, os.O_RDWR | os.O_NOCTTY)
        self.received = b""

    def await_open(self):
        """Until the tool has opened the channel (SLCAN 'O')."""
        import select
        end = time.monotonic() + 30
        while b"O\r" not in self.received:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("the tool did not open the adapter: %r" % self.received)
            if select.select([self.fd], [], [], left)[0]:
                self.received += os.read(self.fd, 4096)

    def send(self, line):
        os.write(self.fd, line)

    def stop(self):
        if self.process:
            self.process.kill()
            self.process.wait()
            self.process = None
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        # socat leaves its links behind when killed.
        for link in (self.adapter, self.peer):
            if os.path.lexists(link):
                os.remove(link)


class LostAdapterTest(ToolTest):
    HEARTBEAT = b"t705105\r"  # 705#05

    def peer(self):
        if not shutil.which("socat"):
            print("SKIPPED: socat is not installed")
            self.skipTest("socat is not installed")
        peer = SlcanPeer(self.tempdir())
        peer.start()
        self.addCleanup(peer.stop)
        return peer

    def tool(self, peer, *args, stdin=subprocess.DEVNULL):
        environment = dict(os.environ, ZANDREL_PORTS=f"0.1=slcan:{peer.adapter}")
        process = subprocess.Popen([TOOL, *args], env=environment, stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process

    def test_the_monitor_says_so_and_ends_with_the_board_status(self):
        peer = self.peer()
        monitor = self.tool(peer, "monitor")
        peer.await_open()
        peer.send(self.HEARTBEAT)
        self.assertTrue(monitor.stdout.readline().rstrip().endswith("heartbeat node 5 operational"))
        peer.stop()
        out, err = monitor.communicate(timeout=60)
        self.assertEqual(monitor.returncode, DRIVER, err)
        self.assertEqual(err, f"tarnvik: adapter on 0.1 lost: slcan:{peer.adapter} is gone\n")

    def test_with_reconnect_the_monitor_opens_it_again_when_it_comes_back(self):
        peer = self.peer()
        monitor = self.tool(peer, "--reconnect", "monitor")
        peer.await_open()
        peer.send(self.HEARTBEAT)
        self.assertIn("heartbeat node 5", monitor.stdout.readline())
        peer.stop()
        self.assertEqual(monitor.stderr.readline(), f"tarnvik: adapter on 0.1 lost: slcan:{peer.adapter} is gone; "
                                                    "waiting for it to come back (Ctrl-C stops)\n")
        peer.start()
        self.assertEqual(monitor.stderr.readline(), "tarnvik: adapter on 0.1 is back\n")
        peer.await_open()
        peer.send(self.HEARTBEAT)
        self.assertIn("heartbeat node 5", monitor.stdout.readline())
        monitor.send_signal(signal.SIGINT)
        out, err = monitor.communicate(timeout=60)
        self.assertEqual((monitor.returncode, out, err), (OK, "", ""))

    def test_a_shell_command_on_a_lost_adapter_says_so(self):
        peer = self.peer()
        shell = self.tool(peer, "shell", stdin=subprocess.PIPE)
        shell.stdin.write("monitor --count 1\n")
        shell.stdin.flush()
        peer.await_open()
        peer.send(self.HEARTBEAT)
        self.assertIn("heartbeat node 5", shell.stdout.readline())
        peer.stop()
        out, err = shell.communicate("read 5 0x1000 0 u32\n", timeout=60)
        self.assertEqual(shell.returncode, DRIVER, err)
        self.assertTrue(err.startswith("tarnvik: adapter on 0.1 lost: "), err)
        self.assertIn("the port's device is gone (1013)", err)


def candump_frames(path):
    """(id, data bytes) of every data frame of a candump log."""
    frames = []
    with open(path) as f:
        for line in f:
            frame = line.split()[2]
            ident, data = frame.split("#")
            if not data.startswith("R"):
                frames.append((int(ident, 16), bytes.fromhex(data)))
    return frames


def sdo_downloads(path, node):
    """(index, sub, bytes or None) of each SDO download the master began, in order; expedited ones with their bytes."""
    downloads = []
    for ident, data in candump_frames(path):
        if ident == 0x600 + node and len(data) == 8 and data[0] & 0xE0 == 0x20:
            index, sub = int.from_bytes(data[1:3], "little"), data[3]
            expedited = data[0] & 0x02
            size = 4 - ((data[0] >> 2) & 3) if data[0] & 0x01 else 4
            downloads.append((index, sub, data[4:4 + size].hex().upper() if expedited else None))
    return downloads


class DataSheetTest(ToolTest):
    SIM = ["--sim-node", f"2={IO_EDS}", "--sim-node", f"5={LOGGER_EDS}"]

    def test_devices_from_the_shipped_data_sheets_scan_and_read_by_name(self):
        status, out, err = run(*self.SIM, "--format", "json", "scan")
        self.assertEqual((status, err), (OK, ""))  # no warnings about our own files
        records = json_lines(out)
        self.assertEqual([(r["node"], r["product"], r["serial"], r["name"]) for r in records],
                         [(2, 0x191, 0x10002, DEFAULT_NAME), (5, 0xA10, 0x4C000005, "Zandrel data logger")])
        reads = [
            ('2 "Write output 1h-8h"', "0"),
            ("2 0x1018sub1", str(0x5A44)),
            ('5 "Producer heartbeat time"', "0"),
            ("5 0x1018sub4", str(0x4C000005)),       # $NODEID in the default value
            ("5 0x1018.2", str(0xA10)),
            ('5 "  trigger LEVEL "', "1.5"),        # names: case and blanks at the ends do not count
            ("5 Label", "Zandrel logger"),
            ("5 0x2404", "-1"),                      # INTEGER64
            ("5 Site", "Hall 3"),                    # UNICODE_STRING: the data sheet's type, no token
            ("5 0x2405", "1024"),                    # UNSIGNED24, the same
            ('5 "Calibration key"', "00112233AABBCCDD"),
            ("5 0x2000 4", "-1000"),                 # index and sub-index, type from the file
        ]
        status, out, err = run(*self.SIM, "shell", stdin="".join(f"read {words}\n" for words, _ in reads))
        self.assertEqual(status, OK, err)
        self.assertEqual(out.splitlines(), [value for _, value in reads])

    def test_eds_names_the_objects_of_any_node(self):
        out, _ = self.run_ok("--sim-nodes", "2,3", "--eds", f"2,3={IO_EDS}", "read", "3", "0x1018sub4")
        self.assertEqual(out, f"{0x10003}\n")

    def test_reads_as_json_and_whole_records(self):
        out, _ = self.run_ok(*self.SIM, "--format", "json", "read", "5", "Trigger level")
        self.assertEqual(json_lines(out), [{"node": 5, "index": 0x2000, "sub": 3, "name": "Trigger level",
                                            "type": "r32", "size": 4, "value": 1.5, "data": "0000C03F"}])
        out, _ = self.run_ok(*self.SIM, "read", "5", "Channel scaling")
        self.assertEqual(out.splitlines(), ["2300.00  Number of channels = 4", "2300.01  Scale of channel 1 = 0.001",
                                            "2300.02  Scale of channel 2 = 0.001",
                                            "2300.03  Scale of channel 3 = 0.00025",
                                            "2300.04  Scale of channel 4 = -1"])

    def test_writes_take_the_type_and_forms_of_the_data_sheet(self):
        # (object, value written, read back with the type the file gives it and with a token of that size)
        cases = [
            ('"Calibration offset"', "-1500", "-1500", "i16"),
            ('"Trigger level"', "-2.25", "-2.25", "r32"),
            ("Running", "true", "true", "b"),
            ('"Sample interval"', "0x3E8", "1000", "u32"),
            ('"Channel enable"', "017", "15", "u8"),                  # octal, as a data sheet writes it
            ("0x1017", "$NODEID+0x100", str(0x105), "u16"),          # $NODEID is the node's id
            ("0x2404", "-5", "-5", "os"),
            ("0x2405", "0x000100", "256", "os"),                    # UNSIGNED24
            ("Label", "Line 4", "Line 4", "vs"),
        ]
        script = ""
        for name, value, _, token in cases:
            script += f'write 5 {name} "{value}"\nread 5 {name}\n'
        status, out, err = run(*self.SIM, "shell", stdin=script)
        self.assertEqual(status, OK, err)
        self.assertEqual(out.splitlines(), [expected for _, _, expected, _ in cases])
        # The sizes on the wire are the file's: INTEGER64 is 8 bytes, UNSIGNED24 3.
        status, out, err = run(*self.SIM, "shell", stdin="write 5 0x2404 -5\nread 5 0x2404 0 os\n"
                               "write 5 0x2405 0x000100\nread 5 0x2405 0 os\nwrite 5 0x2000 4 -7\nread 5 0x2000 4 i16\n")
        self.assertEqual(status, OK, err)
        self.assertEqual(out.splitlines(), ["FBFFFFFFFFFFFFFF", "000100", "-7"])

    def test_a_dcf_simulates_its_node_with_its_values(self):
        status, out, err = run("--sim-node", LOGGER_DCF, "shell",
                               stdin="read 5 Label\nread 5 0x1800sub1\nread 5 0x1017\n")
        self.assertEqual(status, OK, err)
        self.assertEqual(out.splitlines(), ["Line 4 logger", str(0x20100195), "500"])

    def test_bad_names_values_and_files(self):
        directory = self.tempdir()
        bad = os.path.join(directory, "bad.eds")
        with open(bad, "w") as f:
            f.write("[FileInfo]\nFileName=bad.eds\n[MandatoryObjects]\nSupportedObjects=1\n1=0x1000\n"
                    "[1000]\nParameterName=Device type\nObjectType=0x7\nDataType=0x0099\nAccessType=ro\n")
        malformed = f"{bad}:9: DataType 0x0099 is not a basic data type (BOOLEAN 0x0001 .. UNSIGNED64 0x001B)"
        cases = [
            (["read", "5", "Bogus"], f'nothing is named "Bogus" in {LOGGER_EDS}'),
            (["read", "5", "Highest sub-index supported"],
             f'"Highest sub-index supported" names 6 entries in {LOGGER_EDS}: 0x1018sub0, 0x1200sub0, 0x1400sub0, '
             f'0x1800sub0, 0x1801sub0, 0x2000sub0'),
            (["read", "5", "0x1018sub9"], f"object 0x1018 has no sub-index 9 in {LOGGER_EDS}"),
            (["read", "5", "0x3000"], f"no object 0x3000 in {LOGGER_EDS}"),
            (["--eds", f"7={bad}", "read", "7", "0x1000"], malformed),
            (["--sim-node", f"7={bad}", "scan"], malformed),
            (["configure", "5", bad], malformed),
            (["--eds", "7=/nonexistent/drive.eds", "scan"], "/nonexistent/drive.eds: cannot be opened"),
            (["--sim-node", LOGGER_EDS, "scan"], f"{LOGGER_EDS} gives no NodeID ([DeviceComissioning])"),
        ]
        for words, message in cases:
            with self.subTest(words=words):
                status, out, err = run(*self.SIM, *words)
                self.assertEqual(status, USAGE, err)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("tarnvik: "), err)
                self.assertIn(message, err)
                self.assertEqual(err.count("\n"), 1, err)  # one line: no pointer to --help
        # Values and forms that do not suit the file are usage errors too.
        for words, message in [
            (["write", "5", "0x1017", "70000"], "70000 is outside 0..65535 for UNSIGNED16"),
            (["write", "5", "0x1017", "0", "u16"], "missing arguments: VALUE after the type u16"),
            (["write", "5", "Running", "2"], "bad value for BOOLEAN '2'"),
            (["write", "5", "Identity object", "1"], '"Identity object" is RECORD 0x1018: write one of its entries'),
            (["write", "5", "0x3000", "0", "1"], f"missing arguments: TYPE VALUE (0x3000sub0 is not in {LOGGER_EDS})"),
        ]:
            with self.subTest(words=words):
                status, out, err = run(*self.SIM, *words)
                self.assertEqual((status, out), (USAGE, ""), err)
                self.assertTrue(err.startswith("tarnvik: " + message), err)

    def test_pdo_list_names_mapped_objects(self):
        out, _ = self.run_ok(*self.SIM, "pdo", "5", "list")
        lines = out.splitlines()
        self.assertEqual(lines[0], "RPDO1  0x00100205  valid, type 254 (event-driven, manufacturer), mapped: "
                                   "2000.01/32 (Sample interval) 0005.00/8 (dummy UNSIGNED8) 2000.02/8 (Channel enable)")
        self.assertTrue(lines[1].endswith("mapped: 2100.01/32 (Channel 1 reading) 2100.02/32 (Channel 2 reading)"))
        out, _ = self.run_ok(*self.SIM, "--format", "json", "pdo", "2", "list")
        self.assertEqual(json_lines(out)[4]["mapping"], [
            {"index": 0x6000, "sub": 1, "bits": 8, "name": "Read input 1h-8h"},
            {"index": 0x6000, "sub": 2, "bits": 8, "name": "Read input 9h-10h"}])


class ConfigureTest(ToolTest):
    SIM = ["--sim-node", f"5={LOGGER_EDS}"]
    # (index, sub, data, step) of every write the shipped DCF makes, in order: PDOs disabled before their first
    # change and enabled after their last, TPDO1's mapping off while its entries change, its new COB-ID last.
    WRITES = [
        (0x1016, 1, "E8030100", "write"),
        (0x1017, 0, "F401", "write"),
        (0x1400, 1, "050210A0", "disable"),
        (0x1400, 2, "FF", "write"),
        (0x1400, 1, "05021020", "enable"),
        (0x1800, 1, "850110A0", "disable"),
        (0x1800, 2, "FE", "write"),
        (0x1800, 3, "6400", "write"),
        (0x1800, 5, "E803", "write"),
        (0x1801, 1, "850200C0", "disable"),
        (0x1801, 2, "14", "write"),
        (0x1801, 1, "85020040", "enable"),
        (0x1A00, 0, "00", "mapping off"),
        (0x1A00, 1, "20030021", "write"),
        (0x1A00, 2, "20040021", "write"),
        (0x1A00, 0, "02", "write"),
        (0x1800, 1, "95011020", "write"),
        (0x2000, 1, "FA000000", "write"),
        (0x2000, 2, "03", "write"),
        (0x2000, 3, "00003040", "write"),
        (0x2000, 4, "06FF", "write"),
        (0x2000, 5, "4C696E652034206C6F67676572", "write"),
        (0x2000, 6, "01", "write"),
        (0x2300, 1, "FCA9F1D24D62603F", "write"),
        (0x2401, 0, "0011223344556677", "write"),
        (0x2402, 0, "480061006C006C0020003700", "write"),
    ]

    def test_configure_writes_every_value_in_order_and_verifies(self):
        directory = self.tempdir()
        log = os.path.join(directory, "bus.log")
        out, err = self.run_ok(*self.SIM, "--log", log, "--format", "json", "configure", "5", LOGGER_DCF, "--verify")
        self.assertEqual(err, "")
        records = json_lines(out)
        self.assertEqual([(r["index"], r["sub"], r["data"], r["step"]) for r in records[:-1]], self.WRITES)
        self.assertEqual(records[-1], {"node": 5, "verified": 20, "write_only": 0})
        # The bus carried exactly these downloads, in this order (the long ones segmented).
        expected = [(i, s, d if len(d) <= 8 else None) for i, s, d, _ in self.WRITES]
        self.assertEqual(sdo_downloads(log, 5), expected)

    def test_configured_node_holds_the_values_and_its_new_pdos(self):
        status, out, err = run(*self.SIM, "shell",
                               stdin=f"configure 5 {LOGGER_DCF}\nread 5 Label\nread 5 0x1A00sub1\npdo 5 list\n")
        self.assertEqual(status, OK, err)
        lines = out.splitlines()
        self.assertEqual(lines[:3], ["1016.01  Consumer heartbeat time of the master = 0x000103E8",
                                     "1017.00  Producer heartbeat time = 500",
                                     "1400.01  COB-ID used by RPDO = 0xA0100205  (RPDO1 disabled)"])
        self.assertIn("1A00.00  Number of mapped objects = 0  (mapping off)", lines)
        self.assertIn("1800.01  COB-ID used by TPDO = 0x20100195  (TPDO1 enabled)", lines)
        self.assertIn(f"wrote 26 values to node 5 from {LOGGER_DCF}", lines)
        self.assertIn("2000.05  Label = Line 4 logger", lines)
        self.assertIn("Line 4 logger", lines[27:])
        self.assertIn(str(0x21000320), lines[27:])
        self.assertIn("TPDO1  0x00100195  valid, type 254 (event-driven, manufacturer), inhibit 10.0 ms, event timer "
                      "1000 ms, mapped: 2100.03/32 (Channel 3 reading) 2100.04/32 (Channel 4 reading)", lines)

    def test_an_abort_stops_the_configuration(self):
        # Calibration offset, which cannot be mapped, as TPDO1's second object.
        dcf = self.edited_copy(LOGGER_DCF, "ParameterValue=0x21000420", "ParameterValue=0x20000410")
        log = os.path.join(self.tempdir(), "bus.log")
        status, out, err = run(*self.SIM, "--log", log, "configure", "5", dcf, "--verify")
        self.assertEqual(status, ABORT)
        self.assertEqual(err, 'tarnvik: node 5 1A00.02 "Mapped object 2": SDO abort 0x06040041 '
                              'Object cannot be mapped to the PDO; put back as they were: TPDO1\n')
        self.assertEqual(out.splitlines()[-1], "1A00.01  Mapped object 1 = 0x21000320")
        # After the abort, TPDO1 gets back what it held, newest write first:
        # its mapping while the count is 0, then the count, then the COB-ID.
        downloads = sdo_downloads(log, 5)
        refused = downloads.index((0x1A00, 2, "10040020"))
        put_back = downloads[refused + 1:]
        self.assertEqual([(index, sub) for index, sub, _ in put_back][:2], [(0x1A00, 1), (0x1A00, 0)])
        self.assertEqual(put_back[-1][:2], (0x1800, 1))
        self.assertEqual(int.from_bytes(bytes.fromhex(put_back[-1][2]), "little") & 0x80000000, 0)  # valid again

    def test_verify_reports_what_cannot_be_read_back(self):
        # The file says Clear records (write only on the device) is rw.
        dcf = self.edited_copy(LOGGER_DCF, "DataType=0x0005\nAccessType=wo\n",
                               "DataType=0x0005\nAccessType=rw\nParameterValue=1\n")
        status, out, err = run(*self.SIM, "configure", "5", dcf, "--verify")
        self.assertEqual(status, FAILED, err)
        self.assertIn("2403.00  Clear records = 1", out)
        self.assertIn('2403.00  Clear records: not read back: node 5 2403.00 "Clear records": SDO abort 0x06010001 '
                      "Attempt to read a write only object", out)
        self.assertEqual(err, "tarnvik: verify: 1 of 21 values differ on node 5\n")

    def test_a_data_sheet_without_values_writes_nothing(self):
        out, _ = self.run_ok(*self.SIM, "configure", "5", LOGGER_EDS)
        self.assertEqual(out, f"nothing to write: no writable entry of {LOGGER_EDS} has a ParameterValue\n")


class HeartbeatTest(ToolTest):
    def test_loss_and_reboot_are_reported(self):
        # Late enough for the node to be added and watched first, also under sanitizers.
        script = ("sim heartbeat 5 off --after 1500\nsim heartbeat 5 on --after 2500\nsim reboot 5 --after 3500\n"
                  "heartbeat 5 100 300 --count 2 --for 30\n")
        status, out, err = run("--sim-node", f"5={LOGGER_EDS}", "--format", "json", "shell", stdin=script)
        self.assertEqual(status, NO_ANSWER, err)
        self.assertEqual(json_lines(out), [{"node": 5, "event": "lost", "consumer_ms": 300},
                                           {"node": 5, "event": "boot-up"}])
        self.assertIn("tarnvik: node 5 was lost\n", err)

    def test_text_reports(self):
        status, out, err = self.shell("3", "sim heartbeat 3 off --after 1500\nheartbeat 3 50 200 --count 1 --for 30\n")
        self.assertEqual(status, NO_ANSWER, err)
        self.assertEqual(out, "node 3 lost: no heartbeat within 200 ms\n")
        status, out, err = self.shell("3", "nmt 3 start\nsim reboot 3 --after 1500\nheartbeat 3 50 200 --count 1 --for 30\n")
        self.assertEqual(status, OK, err)
        self.assertEqual(out, "node 3 rebooted: boot-up message while watched\n")

    def test_a_node_refusing_the_producer_time(self):
        eds = self.edited_copy(LOGGER_EDS, "Producer heartbeat time\nObjectType=0x7\nDataType=0x0006\nAccessType=rw",
                               "Producer heartbeat time\nObjectType=0x7\nDataType=0x0006\nAccessType=ro")
        status, out, err = run("--sim-node", f"5={eds}", "heartbeat", "5", "100", "300", "--for", "1")
        self.assertEqual((status, out), (ABORT, ""))
        self.assertEqual(err, 'tarnvik: node 5 1017.00 "Producer heartbeat time": SDO abort 0x06010002 '
                              "Attempt to write a read only object\n")

    def test_a_node_that_keeps_its_heartbeat_ends_well_and_the_monitor_decodes_it(self):
        directory = self.tempdir()
        log = os.path.join(directory, "bus.log")
        out, _ = self.run_ok("--sim-nodes", "2", "--log", log, "heartbeat", "2", "20", "200", "--for", "0.5")
        self.assertEqual(out, "")
        downloads = sdo_downloads(log, 2)
        self.assertEqual(downloads[0], (0x1017, 0, "1400"))   # 20 ms
        self.assertEqual(downloads[-1], (0x1017, 0, "0000"))  # off at the end
        heartbeats = [data for ident, data in candump_frames(log) if ident == 0x702 and data == b"\x7f"]
        self.assertGreaterEqual(len(heartbeats), 5)
        out, _ = self.run_ok("monitor", "--input", log)
        self.assertIn("702      [1]  7F                        heartbeat node 2 pre-operational", out)


class LssTest(ToolTest):
    # Silence counts as "no" in Fastscan: a long one keeps a busy machine from
    # passing for a silent bus.
    SCAN = ("--lss-timeout", "200")

    def test_fastscan_numbers_identical_devices_which_then_answer_with_their_ids(self):
        status, out, err = run("--sim-unconfigured", "3", "shell",
                               stdin="lss fastscan %s\nscan\n" % " ".join(self.SCAN), timeout=120)
        self.assertEqual(status, OK, err)
        lines = out.splitlines()
        self.assertEqual(lines[:3], ["node %d  vendor 0x00005A44  product 0x00000191  revision 0x00010000  "
                                     "serial 0x0000100%d" % (i + 2, i + 1) for i in range(3)])
        self.assertEqual([line.split()[0] for line in lines[4:]], ["2", "3", "4"])

    def test_a_node_gets_another_id_and_inquire_reads_its_address(self):
        out, _ = self.run_ok("--sim-nodes", "5", "--format", "json", "lss", "inquire", "--node", "5")
        self.assertEqual(json_lines(out),
                         [{"node": 5, "vendor": 0x5A44, "product": 0x191, "revision": 0x10000, "serial": 0x10005}])
        status, out, err = self.shell("5", "lss set-id 9 --node 5\nscan --ids 9\nlss inquire --node 9\n")
        self.assertEqual(status, OK, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], "node 5 is node 9")
        self.assertTrue(lines[2].startswith("   9  pre-operational"), lines[2])
        self.assertEqual(lines[3], "node 9  vendor 0x00005A44  product 0x00000191  revision 0x00010000  "
                                   "serial 0x00010005")

    def test_nothing_to_number_and_bad_services(self):
        status, out, err = run("--sim-nodes", "5", "lss", "set-id", "3")
        self.assertEqual(status, NO_ANSWER)
        self.assertIn("no device without a node id answered", err)
        status, out, err = run("--sim-nodes", "5", "lss", "fastscan")
        self.assertEqual((status, out), (OK, ""))
        self.assertIn("no device without a node id answered", err)
        status, out, err = run("--sim-nodes", "5", "lss", "rename")
        self.assertEqual(status, USAGE)
        self.assertIn("bad lss service 'rename'", err)


class BootTest(ToolTest):
    def boot_events(self, out):
        """The boot's JSON events as (node, state) in order, the boot's own as (0, boot state)."""
        return [(e["node"], e.get("state", e.get("boot"))) for e in json_lines(out) if "tick" in e]

    def test_eight_unconfigured_devices_numbered_booted_and_one_replugged_booted_again(self):
        # A heartbeat late on a busy machine makes a node lost for a moment:
        # the boot brings it back, and the statuses wait for every node.
        all_up = "".join(f"boot wait {node} operational\n" for node in range(2, 10))
        script = ("lss fastscan --lss-timeout 200\n"
                  f"boot {NETWORK_YML}\n"
                  + all_up + "boot status\n"
                  "sim unplug 5\n"
                  "boot wait 5 lost\n"
                  "sim plug 5\n"
                  + all_up + "boot status\n"
                  "read 5 0x6200 1 u8\n")
        status, out, err = run("--sim-unconfigured", "8", "--format", "json", "shell", stdin=script, timeout=180)
        self.assertEqual(status, OK, err)
        lines = json_lines(out)
        self.assertEqual([line["node"] for line in lines[:8]], list(range(2, 10)))
        statuses = [line for line in lines if "tick" not in line and "state" in line]
        self.assertEqual([(line["node"], line["state"]) for line in statuses[:8]],
                         [(node, "operational") for node in range(2, 10)])
        self.assertEqual([(line["node"], line["state"]) for line in statuses[8:16]],
                         [(node, "operational") for node in range(2, 10)])
        # Node 5 went through it all again by itself once it was heard.
        events = self.boot_events(out)
        lost = events.index((5, "lost"))
        after = [state for node, state in events[lost:] if node == 5]
        self.assertEqual(after[:5], ["lost", "checking", "configuring", "ready", "operational"])
        self.assertEqual(lines[-1]["value"], 0xA5)

    def test_the_master_dcf_and_the_yaml_form_give_the_same_boot(self):
        runs = []
        for description in (NETWORK_YML, NETWORK_DCF):
            out, err = self.run_ok("--sim-nodes", "2-9", "--format", "json", "boot", description, "--frames")
            # The master's requests to each node and its NMT commands, in order.
            sent = {}
            for line in err.splitlines():
                frame = re.search(r"\)\s+\S+\s+([0-9A-F]{3})\s+\[\d\]\s+((?:[0-9A-F]{2} ?)*)", line)
                if frame and (frame[1] == "000" or "601" <= frame[1] <= "67F"):
                    sent.setdefault(frame[1], []).append(frame[2].strip())
            runs.append((sorted(set(self.boot_events(out))), sent))
        self.assertEqual(runs[0], runs[1])
        self.assertIn((9, "operational"), runs[0][0])
        # Device type, vendor, product, output, TPDO 1 made not valid (read, write), its type, valid again,
        # heartbeat, EMCY COB-ID.
        self.assertEqual(len(runs[0][1]["605"]), 10)

    def test_a_wrong_identity_and_a_bad_description(self):
        directory = self.tempdir()
        path = os.path.join(directory, "net.yml")
        with open(path, "w") as f:
            f.write("nodes:\n  drive:\n    node_id: 2\n    mandatory: true\n    vendor_id: 0x1234\n")
        status, out, err = run("--sim-nodes", "2", "boot", path)
        self.assertEqual(status, NO_ANSWER, err)
        self.assertIn("   2  wrong-identity drive: vendor id 0x00005A44 where 0x00001234 was expected: "
                      "not configured, not started", out)
        self.assertIn("the boot failed", err)
        with open(path, "w") as f:
            f.write("nodes:\n  drive:\n    node_id: 2\n    guard_time: soon\n")
        status, out, err = run("--sim-nodes", "2", "boot", path)
        self.assertEqual(status, USAGE, err)
        self.assertIn(f"{path}:4: guard_time: 'soon' is not a whole number", err)
class EdsTest(ToolTest):
    # Inconsistent but clear: the list's count is off, a sub-object is a DOMAIN.
    CLEAR = ("[FileInfo]\nFileName=clear.eds\n[DeviceInfo]\nProductName=Clear\n"
             "[MandatoryObjects]\nSupportedObjects=0\n1=0x1000\n2=0x1018\n"
             "[1000]\nParameterName=Device type\nDataType=0x0007\nAccessType=ro\nDefaultValue=0x000F0191 ; I/O\n"
             "[1018]\nParameterName=Identity object\nObjectType=0x9\nSubNumber=1\n"
             "[1018sub0]\nParameterName=Highest sub-index supported\nDataType=5\nAccessType=ro\nDefaultValue=1\n"
             "[1018sub1]\nParameterName=Vendor-ID\nDataType=7\nAccessType=ro\nDefaultValue=0x5A44\nPDOMapping=0\n"
             "[2000]\nParameterName=Blob\nObjectType=0x2\nAccessType=rw\nDefaultValue=@AB\n")
    BROKEN = ("[OptionalObjects]\nSupportedObjects=2\n1=0x2000\n2=0x2001\n"
              "[2000]\nParameterName=A\nDataType=0x0099\nAccessType=rw\n"
              "[2001]\nParameterName=B\nDataType=5\nAccessType=sometimes\nDefaultValue=300\n")

    def write(self, name, text):
        path = os.path.join(self.tempdir(), name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_check_reports_every_warning_and_error_of_every_file(self):
        clear, broken = self.write("clear.eds", self.CLEAR), self.write("broken.eds", self.BROKEN)
        status, out, err = run("eds", "check", IO_EDS, clear, broken)
        self.assertEqual(status, FAILED, err)
        self.assertEqual(out.splitlines(), [
            f"{IO_EDS}: loads: 34 objects, 0 warnings",
            f"{clear}:6: warning: [MandatoryObjects]: entry 2 beyond SupportedObjects=0 (2 entries); "
            "the entries present are taken",
            f"{clear}:17: warning: SubNumber=1 but 2 sub-object sections [1018subN] describe 0x1018; "
            "the sections are taken",
            f"{clear}:29: warning: [2000] describes an object that no object list names; "
            "taken as in [ManufacturerObjects]",
            f"{clear}:33: warning: DefaultValue=@AB of a DOMAIN taken as the 2 bytes of the text after '@'",
            f"{clear}: warning: mandatory object 0x1001 is not described",
            f"{clear}: loads: 3 objects, 5 warnings",
            f"{broken}:7: error: DataType 0x0099 is not a basic data type (BOOLEAN 0x0001 .. UNSIGNED64 0x001B)",
            f"{broken}:12: error: AccessType sometimes is not one of ro, wo, rw, rwr, rww, const",
            f"{broken}:13: error: DefaultValue: 300 does not fit UNSIGNED8 (0..255)",
            f"{broken}: warning: mandatory object 0x1000 is not described",
            f"{broken}: warning: mandatory object 0x1001 is not described",
            f"{broken}: warning: mandatory object 0x1018 is not described",
            f"{broken}: warning: no [FileInfo] section",
            f"{broken}: warning: no [DeviceInfo] section",
            f"{broken}: cannot be read: 3 errors, 5 warnings"])
        self.assertEqual(err, "tarnvik: 1 of 3 data sheets cannot be read\n")
        out, _ = self.run_ok("eds", "check", IO_EDS, LOGGER_EDS, LOGGER_DCF)
        self.assertEqual(len(out.splitlines()), 3)
        status, out, _ = run("--format", "json", "eds", "check", broken, "/nonexistent/drive.eds")
        records = json_lines(out)
        self.assertEqual(status, FAILED)
        self.assertEqual(records[0], {"file": broken, "line": 7, "severity": "error",
                                      "problem": "DataType 0x0099 is not a basic data type "
                                                 "(BOOLEAN 0x0001 .. UNSIGNED64 0x001B)"})
        self.assertEqual(records[-3], {"file": broken, "loads": False, "errors": 3, "warnings": 5})
        self.assertEqual(records[-2]["problem"], "cannot be opened: No such file or directory")
        self.assertEqual(records[-1], {"file": "/nonexistent/drive.eds", "loads": False, "errors": 1, "warnings": 0})

    def test_show_prints_the_objects_as_a_table(self):
        clear = self.write("clear.eds", self.CLEAR)
        status, out, err = run("eds", "show", clear)
        self.assertEqual(status, OK, err)
        self.assertEqual(out.splitlines(), [
            "INDEX   SUB  NAME                         TYPE        ACCESS  DEFAULT     PDO",
            "0x1000       Device type                  UNSIGNED32  ro      0x000F0191  no",
            "0x1018       Identity object              RECORD",
            "0x1018  0    Highest sub-index supported  UNSIGNED8   ro      1           no",
            "0x1018  1    Vendor-ID                    UNSIGNED32  ro      0x5A44      no",
            "0x2000       Blob                         DOMAIN      rw      @AB         no"])
        self.assertEqual(err.count("tarnvik: warning: "), 5, err)  # the warnings once, on standard error
        out, _ = self.run_ok("eds", "show", clear, "Vendor-ID")
        self.assertEqual(out.splitlines()[1:], ["0x1018  1    Vendor-ID  UNSIGNED32  ro      0x5A44   no"])
        out, _ = self.run_ok("--format", "json", "eds", "show", LOGGER_DCF, "0x1017")
        self.assertEqual(json_lines(out), [{"index": 0x1017, "sub": 0, "name": "Producer heartbeat time",
                                            "object": "Producer heartbeat time", "object_type": "VAR",
                                            "type": "UNSIGNED16", "data_type": 6, "access": "rw",
                                            "pdo_mapping": False, "default": "0", "value": "500",
                                            "low_limit": "0", "high_limit": "60000"}])
        out, _ = self.run_ok("eds", "show", LOGGER_DCF, "0x1017")
        self.assertTrue(out.splitlines()[0].endswith("DEFAULT  VALUE  PDO"), out)
        for words, message in [(["eds", "show", clear, "Bogus"], f'nothing is named "Bogus" in {clear}'),
                               (["eds", "show", self.write("broken.eds", self.BROKEN)], ":13: DefaultValue: 300"),
                               (["eds", "list", clear], "unknown eds command 'list': check or show")]:
            with self.subTest(words=words):
                status, out, err = run(*words)
                self.assertEqual((status, out), (USAGE, ""), err)
                self.assertIn(message, err)

    def test_options_and_configure_take_such_files_with_their_warnings_once(self):
        dcf = self.edited_copy(LOGGER_DCF, "NodeID=5", "NodeID=0xff")
        warning = f"tarnvik: warning: {dcf}:47: NodeID: 0xff is outside 1..127; ignored"
        # The same file for the simulated node, its names and configure: read three times, warned once.
        status, out, err = run("--sim-node", f"5={dcf}", "--eds", f"5={dcf}", "shell",
                               stdin=f"read 5 Label\nconfigure 5 {dcf}\nconfigure 5 {dcf}\n")
        self.assertEqual(status, OK, err)
        self.assertEqual(out.splitlines()[0], "Line 4 logger")
        self.assertEqual(err.count(warning), 1, err)
        self.assertEqual(err.count("tarnvik: warning: "), 1, err)
        # Without a node id the file cannot say which node it is.
        status, _, err = run("--sim-node", dcf, "scan")
        self.assertEqual(status, USAGE)
        self.assertIn(warning, err)
        self.assertIn("gives no NodeID ([DeviceComissioning])", err)


def main():
    global TOOL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    options, rest = parser.parse_known_args()
    TOOL = os.path.abspath(options.tool)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

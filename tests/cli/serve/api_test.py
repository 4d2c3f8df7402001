#!/usr/bin/python3
"""The JSON API of `tarnvik serve`, through an HTTP and a WebSocket client, on
a simulated bus: every endpoint, a table of bad requests, the checks that keep
other sites and other hosts out, and several clients at once.

Run: api_test.py --tool PATH [TestCaseName ...]
"""
import argparse
import http.client
import json
import os
import pty
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

try:
    import websocket  # Debian's python3-websocket
except ImportError:  # reported as skipped below
    websocket = None

TOOL = None
HERE = os.path.dirname(os.path.abspath(__file__))
DATASHEETS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "datasheets"))
IO_EDS = os.path.join(DATASHEETS, "zandrel_io401.eds")
LOGGER_EDS = os.path.join(DATASHEETS, "zandrel_logger.eds")
TOKEN = "test-token-0123456789abcdef"


class Server:
    """tarnvik serve in a subprocess, on a free loopback port."""

    def __init__(self, *options, nodes=("--sim-nodes", "2,3", "--sim-node", f"5={IO_EDS}",
                                        "--sim-node", f"7={LOGGER_EDS}")):
        self.process = subprocess.Popen([TOOL, *nodes, "serve", "--listen", "127.0.0.1:0", *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.process.kill()
            raise RuntimeError(f"no address from tarnvik serve: {line!r} {self.process.stderr.read()}")
        self.port = int(match.group(1))
        self.first_line = line

    def stop(self):
        """Ctrl-C; the exit status and standard error."""
        self.process.send_signal(signal.SIGINT)
        _, err = self.process.communicate(timeout=30)
        return self.process.returncode, err

    def request(self, method, path, body=None, headers=None, raw=False):
        """(status, decoded JSON or bytes, response headers)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            headers.setdefault("Content-Type", "application/json")
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        if not raw and response.getheader("Content-Type", "").startswith("application/json"):
            data = json.loads(data)
        return response.status, data, dict(response.getheaders())

    def stream(self, origin=None):
        options = {"origin": origin} if origin else {}
        ws = websocket.create_connection(f"ws://127.0.0.1:{self.port}/api/stream", timeout=20, **options)
        hello = json.loads(ws.recv())
        assert hello["type"] == "hello", hello
        return ws


def wait_for_event(ws, predicate, limit=20.0):
    """The first event of the stream that `predicate` accepts."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        event = json.loads(ws.recv())
        if predicate(event):
            return event
    raise AssertionError("no such event within the limit")


def quoted(name):
    return urllib.parse.quote(name)


class ServerTest(unittest.TestCase):
    options = ()

    @classmethod
    def setUpClass(cls):
        if websocket is None:
            raise unittest.SkipTest("python3-websocket is missing (tools/ci/install-deps.sh installs it)")
        cls.server = Server(*cls.options)

    @classmethod
    def tearDownClass(cls):
        status, err = cls.server.stop()
        assert status == 0, f"tarnvik serve ended with {status}: {err}"

    def ok(self, method, path, body=None, headers=None, raw=False):
        status, data, _ = self.server.request(method, path, body, headers, raw)
        self.assertEqual(status, 200, f"{method} {path}: {data}")
        return data


class EndpointTest(ServerTest):
    def test_info_and_page(self):
        info = self.ok("GET", "/api/info")
        self.assertEqual(info["port"], "b0p1")
        self.assertTrue(info["simulated"])
        self.assertFalse(info["writes_need_token"])
        page = self.ok("GET", "/", raw=True)
        self.assertIn(b"<title>tarnvik network</title>", page)
        status, script, headers = self.server.request("GET", "/app.js", raw=True)
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/javascript"))
        self.assertIn("default-src 'self'", headers["Content-Security-Policy"])
        if info["plot_library"]:
            self.assertEqual(self.server.request("GET", "/uplot.js", raw=True)[0], 200)

    def test_nodes(self):
        nodes = self.ok("GET", "/api/nodes")
        self.assertEqual([n["id"] for n in nodes], [2, 3, 5, 7])
        by_id = {n["id"]: n for n in nodes}
        self.assertEqual(by_id[2]["device_type"], 0x000F0191)
        self.assertEqual(by_id[2]["identity"], {"vendor": 0x5A44, "product": 0x191, "revision": 0x10000,
                                                "serial": 0x10002})
        self.assertEqual(by_id[2]["name"], "Zandrel simulated I/O device")
        self.assertIsNone(by_id[2]["sheet"])
        self.assertTrue(by_id[5]["sheet"].endswith("zandrel_io401.eds"))
        node = self.ok("GET", "/api/nodes/3")
        self.assertEqual(node["id"], 3)
        self.assertIn(node["state"], ("pre-operational", "operational", "stopped"))

    def test_objects_by_index_and_name(self):
        # By index without a data sheet: with a type, or as hex.
        self.assertEqual(self.ok("GET", "/api/nodes/2/objects/0x1018.4?type=u32")["value"], 0x10002)
        self.assertEqual(self.ok("GET", "/api/nodes/2/objects/0x1000")["text"], "0x000F0191")
        answer = self.ok("PUT", "/api/nodes/2/objects/0x6411sub1", {"value": -1234, "type": "i16"})
        self.assertEqual(answer["data"], "2EFB")
        self.assertEqual(self.ok("GET", "/api/nodes/2/objects/0x6411:1?type=i16")["value"], -1234)
        # By name with the data sheet's type.
        read = self.ok("GET", "/api/nodes/7/objects/" + quoted("Sample interval"))
        self.assertEqual((read["index"], read["sub"], read["type"], read["value"]), (0x2000, 1, "u32", 100))
        self.ok("PUT", "/api/nodes/7/objects/" + quoted("Sample interval"), {"value": "0x200"})
        self.assertEqual(self.ok("GET", "/api/nodes/7/objects/0x2000.1")["value"], 512)
        self.ok("PUT", "/api/nodes/7/objects/" + quoted("Label"), {"value": "bench 4"})
        self.assertEqual(self.ok("GET", "/api/nodes/7/objects/Label")["value"], "bench 4")

    def test_dictionary(self):
        dictionary = self.ok("GET", "/api/nodes/7/objects")
        self.assertTrue(dictionary["sheet"].endswith("zandrel_logger.eds"))
        entries = {e["entry"]: e for o in dictionary["objects"] for e in o["entries"]}
        interval = entries["2000.01"]
        self.assertEqual((interval["name"], interval["type"], interval["access"], interval["low"], interval["high"]),
                         ("Sample interval", "UNSIGNED32", "rww", "1", "60000"))
        self.assertTrue(entries["2200.00"]["file"])
        self.assertEqual(self.ok("GET", "/api/nodes/2/objects"), {"node": 2, "sheet": None, "objects": []})

    def test_domain_files_with_progress(self):
        ws = self.server.stream()
        try:
            data = bytes((i * 7) % 256 for i in range(3000))
            status, answer, _ = self.server.request("PUT", "/api/nodes/2/files/0x2000?transfer=up-1", data,
                                                    {"Content-Type": "application/octet-stream"})
            self.assertEqual(status, 200, answer)
            self.assertEqual(answer["size"], 3000)
            done = wait_for_event(ws, lambda e: e["type"] == "progress" and e["transfer"] == "up-1" and
                                  e["state"] == "done")
            self.assertEqual((done["done"], done["total"], done["direction"]), (3000, 3000, "write"))
            back = self.ok("GET", "/api/nodes/2/files/0x2000?transfer=down-1", raw=True)
            self.assertEqual(back, data)
            wait_for_event(ws, lambda e: e["type"] == "progress" and e["transfer"] == "down-1" and e["state"] == "done")
        finally:
            ws.close()

    def test_nmt_one_node_and_all(self):
        ws = self.server.stream()
        try:
            self.assertEqual(self.ok("POST", "/api/nodes/3/nmt", {"command": "stop"}), {"command": "stop", "nodes": [3]})
            wait_for_event(ws, lambda e: e["type"] == "node" and e["node"]["id"] == 3 and e["node"]["state"] == "stopped")
            self.assertEqual(self.ok("GET", "/api/nodes/3")["state"], "stopped")
            self.assertEqual(self.ok("POST", "/api/nodes/all/nmt", {"command": "preop"})["nodes"], [2, 3, 5, 7])
            for node in self.ok("GET", "/api/nodes"):
                self.assertEqual(node["state"], "pre-operational")
            # A reset: the node boots, is added again and read anew.
            self.ok("POST", "/api/nodes/2/nmt", {"command": "reset"})
            wait_for_event(ws, lambda e: e["type"] == "node" and e["node"]["id"] == 2 and
                           e["node"]["state_from"] == "boot-up")
        finally:
            ws.close()

    def test_pdos_emergencies_and_trace(self):
        ws = self.server.stream()
        try:
            self.ok("POST", "/api/nodes/5/nmt", {"command": "start"})
            pdo = wait_for_event(ws, lambda e: e["type"] == "pdo" and e["pdo"]["cob_id"] == 0x285)["pdo"]
            self.assertEqual(pdo["pdo"], "TPDO2")
            self.assertEqual([v["name"] for v in pdo["values"]][0], "Read analogue input 1h")
            self.assertIsInstance(pdo["values"][0]["value"], float)
            pdos = {p["cob_id"]: p for p in self.ok("GET", "/api/pdos")}
            self.assertEqual(pdos[0x285]["mapping"][0]["type"], "INTEGER16")
            self.assertEqual(pdos[0x205]["transmit"], False)
            self.ok("POST", "/api/nodes/5/sim", {"action": "emcy", "code": "0x3210", "register": 5})
            event = wait_for_event(ws, lambda e: e["type"] == "emergency")["emergency"]
            self.assertEqual((event["node"], event["code"], event["register"]), (5, 0x3210, 5))
            self.assertIn("voltage", event["text"])
            self.assertEqual(self.ok("GET", "/api/emergencies")[-1]["sequence"], event["sequence"])
            self.assertEqual(self.ok("GET", "/api/nodes/5")["last_emergency"]["code"], 0x3210)
            frame = wait_for_event(ws, lambda e: e["type"] == "frame" and e["id"] == 0x285)
            self.assertEqual((frame["kind"], frame["node"], frame["dlc"]), ("tpdo", 5, 8))
            log = self.ok("GET", "/api/trace.log", raw=True).decode()
            self.assertRegex(log, r"\(\d+\.\d{6}\) b0p1 085#1032050000000000\n")
            self.assertRegex(log, r"b0p1 285#[0-9A-F]{16}\n")
        finally:
            ws.close()

    def test_scan(self):
        # Operational nodes' PDOs and the scan's own requests make no nodes of their own.
        self.ok("POST", "/api/nodes/all/nmt", {"command": "start"})
        nodes = self.ok("POST", "/api/scan")
        self.assertEqual([n["id"] for n in nodes], [2, 3, 5, 7])
        self.assertEqual([n["state"] for n in nodes], ["operational"] * 4)
        self.assertEqual([n["id"] for n in self.ok("GET", "/api/nodes")], [2, 3, 5, 7])
        self.assertEqual(self.ok("GET", "/api/nodes/7/objects/0x1000?type=u32")["value"], nodes[3]["device_type"])


class BadInputTest(ServerTest):
    def test_bad_requests(self):
        json_type = {"Content-Type": "application/json"}
        octets = {"Content-Type": "application/octet-stream"}
        big = b"\0" * (1024 * 1024 + 1)
        cases = [
            # (method, path, body, headers, status, part of the error)
            ("GET", "/api/nodes/9", None, None, 404, "node 9 is not on the bus"),
            ("GET", "/api/nodes/200", None, None, 400, "node"),
            ("GET", "/api/nodes/abc", None, None, 400, "node"),
            ("GET", "/api/nodes/2/objects/0x12345", None, None, 400, ""),
            ("GET", "/api/nodes/2/objects/nonsense", None, None, 400, "no data sheet"),
            ("GET", "/api/nodes/5/objects/" + quoted("No such thing"), None, None, 400, "No such thing"),
            ("GET", "/api/nodes/2/objects/0x1000?type=u99", None, None, 400, "bad type"),
            ("GET", "/api/nodes/2/objects/0x1234", None, None, 409, "SDO abort 0x06020000"),
            ("PUT", "/api/nodes/2/objects/0x6200.1", {"value": 300, "type": "u8"}, None, 400, "300"),
            ("PUT", "/api/nodes/2/objects/0x6200.1", {"value": "abc", "type": "u8"}, None, 400, "abc"),
            ("PUT", "/api/nodes/2/objects/0x6200.1", {"value": [1], "type": "u8"}, None, 400, "value"),
            ("PUT", "/api/nodes/2/objects/0x6200.1", {"value": 1}, None, 400, "give \"type\""),
            ("PUT", "/api/nodes/2/objects/0x6200.1", {"type": "u8"}, None, 400, "missing \"value\""),
            ("PUT", "/api/nodes/7/objects/" + quoted("Sample interval"), {"value": 0}, None, 400, "low limit 1"),
            ("PUT", "/api/nodes/7/objects/" + quoted("Sample interval"), {"value": 60001}, None, 400, "high limit 60000"),
            ("PUT", "/api/nodes/5/objects/" + quoted("Device type"), {"value": 1}, None, 400, "not writable (ro)"),
            ("PUT", "/api/nodes/2/objects/0x1000", {"value": 1, "type": "u32"}, None, 409, "0x06010002"),
            ("PUT", "/api/nodes/2/objects/0x6200.1", b"{\"value\": ", json_type, 400, "malformed JSON"),
            ("PUT", "/api/nodes/2/objects/0x6200.1", b"[1, 2]", json_type, 400, "JSON object"),
            ("PUT", "/api/nodes/2/objects/0x6200.1", b"value=1", {"Content-Type": "text/plain"}, 400, "JSON"),
            ("POST", "/api/nodes/2/nmt", {"command": "explode"}, None, 400, "bad NMT command"),
            ("POST", "/api/nodes/2/nmt", {"command": 1}, None, 400, "\"command\""),
            ("POST", "/api/nodes/2/sim", {"action": "emcy", "code": 70000}, None, 400, "code"),
            ("PUT", "/api/nodes/2/files/0x2000", big, octets, 413, "larger than"),
            ("PUT", "/api/nodes/2/files/0x2000", b"", octets, 400, "empty"),
            ("PUT", "/api/nodes/2/files/0x2000?type=u16", b"123", octets, 400, "3 bytes"),
            ("PUT", "/api/nodes/2/files/0x2000", b"12", json_type, 400, "octet-stream"),
            ("GET", "/api/nodes/2/files/0x2000?transfer=" + quoted("../x"), None, None, 400, "transfer id"),
            ("GET", "/../../etc/passwd", None, None, 400, "bad path"),
            ("GET", "/%2e%2e/%2e%2e/etc/passwd", None, None, 400, "bad path"),
            ("GET", "/api/nodes/2/objects/../../../etc/passwd", None, None, 400, "bad path"),
            ("GET", "/etc/passwd", None, None, 404, "no such page"),
            ("GET", "/api/nothing", None, None, 404, "no such endpoint"),
            ("DELETE", "/api/nodes/2", None, None, 405, "DELETE"),
            ("POST", "/api/nodes", {}, None, 405, "POST"),
            ("PUT", "/index.html", b"x", octets, 405, "only read"),
            ("GET", "/api/stream", None, None, 400, "WebSocket"),
        ]
        for method, path, body, headers, status, text in cases:
            with self.subTest(method=method, path=path):
                got, data, _ = self.server.request(method, path, body, headers)
                self.assertEqual(got, status, f"{method} {path}: {data}")
                self.assertIsInstance(data, dict)
                self.assertIn(text, data["error"])
        # Nothing of it hurt the session.
        self.assertEqual(self.ok("GET", "/api/nodes/2/objects/0x1018.1?type=u32")["value"], 0x5A44)
        self.assertEqual(len(self.ok("GET", "/api/nodes")), 4)

    def test_other_sites_and_hosts_are_refused(self):
        stop = {"command": "stop"}
        cases = [
            ({"Host": "evil.example:%d" % self.server.port}, 421),
            ({"Host": "127.0.0.1:1"}, 421),
            ({"Origin": "http://evil.example"}, 403),
            ({"Origin": "http://127.0.0.1:1"}, 403),
            ({"Sec-Fetch-Site": "cross-site"}, 403),
            ({"Sec-Fetch-Site": "same-site"}, 403),
        ]
        for headers, status in cases:
            with self.subTest(headers=headers):
                got, data, _ = self.server.request("POST", "/api/nodes/3/nmt", stop, headers)
                self.assertEqual(got, status, data)
        self.assertNotEqual(self.ok("GET", "/api/nodes/3")["state"], "stopped")
        # The page's own origin may.
        own = {"Origin": "http://127.0.0.1:%d" % self.server.port, "Sec-Fetch-Site": "same-origin"}
        self.assertEqual(self.server.request("POST", "/api/nodes/3/nmt", {"command": "preop"}, own)[0], 200)
        # Reads from another site's page are refused by the Host check alone.
        self.assertEqual(self.server.request("GET", "/api/nodes", headers={"Host": "evil.example"})[0], 421)
        # The stream from another origin is not opened.
        with self.assertRaises(websocket.WebSocketException):
            self.server.stream(origin="http://evil.example")
        self.server.stream(origin="http://127.0.0.1:%d" % self.server.port).close()


class TokenTest(ServerTest):
    options = ("--token", TOKEN)

    def test_writes_need_the_token(self):
        self.assertIn("writes need the token " + TOKEN, self.server.first_line + self.server.process.stdout.readline())
        self.assertTrue(self.ok("GET", "/api/info")["writes_need_token"])
        self.assertEqual(len(self.ok("GET", "/api/nodes")), 4)  # reads need none
        preop = {"command": "preop"}
        for headers in ({}, {"Authorization": "Bearer wrong"}, {"Authorization": "Bearer " + TOKEN[:-1]},
                        {"Authorization": TOKEN}):
            with self.subTest(headers=headers):
                status, data, _ = self.server.request("POST", "/api/nodes/2/nmt", preop, headers)
                self.assertEqual(status, 403, data)
                self.assertIn("token", data["error"])
        status, _, _ = self.server.request("POST", "/api/nodes/2/nmt", preop, {"Authorization": "Bearer " + TOKEN})
        self.assertEqual(status, 200)


class ClientsTest(ServerTest):
    def test_two_streams_see_the_same_events(self):
        first, second = self.server.stream(), self.server.stream()
        try:
            self.ok("POST", "/api/nodes/3/sim", {"action": "emcy", "code": "0x8110"})
            events = [wait_for_event(ws, lambda e: e["type"] == "emergency")["emergency"] for ws in (first, second)]
            self.assertEqual(events[0], events[1])
        finally:
            first.close()
            second.close()

    def test_clients_at_once_are_served_in_turn(self):
        # Two clients write and read back their own objects at the same time;
        # every answer belongs to its request.
        failures = []

        def client(node, values):
            for value in values:
                try:
                    status, data, _ = self.server.request("PUT", f"/api/nodes/{node}/objects/0x6411.2",
                                                          {"value": value, "type": "i16"})
                    if status != 200:
                        failures.append((node, value, status, data))
                        continue
                    status, data, _ = self.server.request("GET", f"/api/nodes/{node}/objects/0x6411.2?type=i16")
                    if status != 200 or data["value"] != value:
                        failures.append((node, value, status, data))
                except OSError as error:
                    failures.append((node, value, error))

        threads = [threading.Thread(target=client, args=(node, range(base, base + 40)))
                   for node, base in ((2, 100), (3, -200))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        self.assertEqual(failures, [])

    def test_a_client_leaving_mid_transfer_loses_nothing_of_the_others(self):
        ws = self.server.stream()
        try:
            data = bytes(range(256)) * 16
            # One client sends half an upload and goes; another leaves while its download runs.
            half = socket.create_connection(("127.0.0.1", self.server.port))
            half.sendall(b"PUT /api/nodes/2/files/0x2000 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                         b"Content-Type: application/octet-stream\r\nContent-Length: 4096\r\n\r\n" % self.server.port +
                         data[:2000])
            half.close()
            leaving = socket.create_connection(("127.0.0.1", self.server.port))
            leaving.sendall(b"GET /api/nodes/2/files/0x2000?transfer=gone HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                            % self.server.port)
            wait_for_event(ws, lambda e: e["type"] == "progress" and e["transfer"] == "gone")
            leaving.close()
            # A stream that goes without closing politely.
            dropped = self.server.stream()
            dropped.sock.close()
            # The others are served, and the half upload changed nothing.
            status, answer, _ = self.server.request("PUT", "/api/nodes/3/files/0x2000", data,
                                                    {"Content-Type": "application/octet-stream"})
            self.assertEqual(status, 200, answer)
            self.assertEqual(self.ok("GET", "/api/nodes/3/files/0x2000", raw=True), data)
            self.assertEqual(self.ok("GET", "/api/nodes/2/files/0x2000", raw=True),
                             bytes(i % 251 for i in range(4096)))
            self.ok("POST", "/api/nodes/2/sim", {"action": "emcy", "code": "0x5000"})
            self.assertEqual(wait_for_event(ws, lambda e: e["type"] == "emergency")["emergency"]["code"], 0x5000)
        finally:
            ws.close()


# Node 2 as described, node 3 of another vendor, node 4 mandatory and not on
# the bus: the boot fails once its boot time has passed.
BOOT_NETWORK = """master:
  boot_time: 1500
nodes:
  io:
    node_id: 2
    mandatory: true
    device_type: 0x000F0191
    vendor_id: 0x5A44
    sdo:
      - {index: 0x6200, sub_index: 1, value: 0xA5, type: UNSIGNED8}
  drive:
    node_id: 3
    vendor_id: 0x1234
  absent:
    node_id: 4
    mandatory: true
"""


class BootTest(unittest.TestCase):
    """serve --boot: the boot's state of every node it describes, and its own."""

    @classmethod
    def setUpClass(cls):
        if websocket is None:
            raise unittest.SkipTest("python3-websocket is missing (tools/ci/install-deps.sh installs it)")
        cls.folder = tempfile.TemporaryDirectory()
        cls.description = os.path.join(cls.folder.name, "net.yml")
        with open(cls.description, "w") as f:
            f.write(BOOT_NETWORK)
        cls.server = Server("--boot", cls.description, nodes=("--sim-nodes", "2,3"))

    @classmethod
    def tearDownClass(cls):
        status, err = cls.server.stop()
        cls.folder.cleanup()
        assert status == 0, f"tarnvik serve ended with {status}: {err}"

    def test_each_nodes_boot_state_and_the_boots_own(self):
        ws = self.server.stream()
        try:
            def settled():
                _, boot, _ = self.server.request("GET", "/api/boot")
                return boot["state"] == "failed"
            # Woken by the stream's events, the state read anew each time.
            end = time.monotonic() + 30
            while not settled():
                self.assertLess(time.monotonic(), end, "the boot never failed")
                ws.recv()
        finally:
            ws.close()
        _, nodes, _ = self.server.request("GET", "/api/nodes")
        by_id = {n["id"]: n for n in nodes}
        self.assertEqual(sorted(by_id), [2, 3, 4])
        self.assertEqual((by_id[2]["boot_state"], by_id[2]["boot_text"]), ("operational", ""))
        self.assertEqual(by_id[2]["state"], "operational")
        self.assertEqual(by_id[3]["boot_state"], "wrong-identity")
        self.assertIn("vendor id 0x00005A44 where 0x00001234 was expected", by_id[3]["boot_text"])
        # Described, never heard: shown, but not a node of the bus.
        self.assertEqual((by_id[4]["boot_state"], by_id[4]["state"], by_id[4]["identity"]), ("missing", "unknown", None))
        self.assertEqual(self.server.request("GET", "/api/nodes/4")[0], 404)
        _, boot, _ = self.server.request("GET", "/api/boot")
        self.assertIn("absent", boot["text"])

    def test_a_description_that_cannot_be_read_stops_serve(self):
        path = os.path.join(self.folder.name, "bad.yml")
        with open(path, "w") as f:
            f.write("nodes:\n  drive:\n    node_id: 2\n    guard_time: soon\n")
        result = subprocess.run([TOOL, "--sim-nodes", "2", "serve", "--listen", "127.0.0.1:0", "--boot", path],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(f"{path}:4: guard_time: 'soon' is not a whole number", result.stderr)


class CommandLineTest(unittest.TestCase):
    def test_bad_options(self):
        cases = [
            (["--listen", "nowhere"], "bad --listen 'nowhere'"),
            (["--listen", "example.com:80"], "IPv4 address"),
            (["--listen", "127.0.0.1:70000"], "--listen port"),
            (["--listen", "300.1.1.1:80"], "IPv4 address"),
            (["--token", "short"], "bad --token"),
            (["extra"], "too many"),
        ]
        for options, text in cases:
            with self.subTest(options=options):
                result = subprocess.run([TOOL, "--sim-nodes", "2", "serve", *options], capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(text, result.stderr)

    def test_a_taken_port_is_refused(self):
        if websocket is None:
            self.skipTest("python3-websocket is missing")
        server = Server(nodes=("--sim-nodes", "2"))
        try:
            result = subprocess.run([TOOL, "serve", "--listen", f"127.0.0.1:{server.port}"], capture_output=True,
                                    text=True, timeout=30)
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertIn(f"cannot listen on 127.0.0.1:{server.port}", result.stderr)
        finally:
            self.assertEqual(server.stop()[0], 0)


class ShellTest(unittest.TestCase):
    def test_the_shell_serves_its_session_and_goes_on_with_it(self):
        if websocket is None:
            self.skipTest("python3-websocket is missing")
        # Typed at a terminal, so that Ctrl-C ends serve and not the shell.
        controller, terminal = pty.openpty()
        shell = subprocess.Popen([TOOL, "--sim-nodes", "2", "shell"], stdin=terminal, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        os.close(terminal)
        try:
            # A command before the page, one through it, one after it: all on the shell's one session,
            # which the page neither opens anew nor closes.
            os.write(controller, b"nmt 2 stop\nserve --listen 127.0.0.1:0\n")
            line = shell.stdout.readline()
            match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
            self.assertIsNotNone(match, line)
            connection = http.client.HTTPConnection("127.0.0.1", int(match.group(1)), timeout=30)
            connection.request("POST", "/api/nodes/2/nmt", body=json.dumps({"command": "preop"}),
                               headers={"Content-Type": "application/json"})
            self.assertEqual(connection.getresponse().status, 200)
            connection.close()
            shell.send_signal(signal.SIGINT)
            # Serve ended; the shell goes on on the same session.
            os.write(controller, b"read 2 0x1018 1 u32\nexit\n")
            out, err = shell.communicate(timeout=60)
            self.assertEqual(shell.returncode, 0, err)
            self.assertIn(str(0x5A44), out.split())
        finally:
            if shell.poll() is None:
                shell.kill()
                shell.communicate()
            os.close(controller)


def main():
    global TOOL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args, rest = parser.parse_known_args()
    TOOL = args.tool
    if websocket is None:
        print("SKIPPED: python3-websocket is missing (tools/ci/install-deps.sh installs it)")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

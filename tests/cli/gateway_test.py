#!/usr/bin/python3
"""tarnvik gateway as its clients meet it: CiA 309-3 ASCII lines over TCP (a socket of the test, nc and
socat from Debian) and on standard input, against the simulated board.

Run: gateway_test.py --tool PATH [TestCaseName ...]
"""
import argparse
import base64
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

TOOL = None
DEFAULT_NAME = "Zandrel simulated I/O device"
ABORT_NO_OBJECT = "ERROR: 0x06020000 #Object does not exist in the object dictionary"


class Gateway:
    """A gateway process listening on a port of the loopback interface that the system picked."""

    def __init__(self, *options, listen="127.0.0.1:0"):
        self.process = subprocess.Popen([TOOL, "--sim-nodes", "2,3", *options, "gateway", "--listen", listen],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        self.first_line = self.process.stderr.readline()
        match = re.search(r"gateway on (\S+):(\d+) ", self.first_line)
        if not match:
            self.process.kill()
            raise AssertionError("no listening line: " + self.first_line + self.process.stderr.read())
        self.host, self.port = match.group(1).strip("[]"), int(match.group(2))

    def stop(self):
        """Ctrl-C; returns (status, rest of standard error)."""
        self.process.send_signal(signal.SIGINT)
        out, err = self.process.communicate(timeout=60)
        return self.process.returncode, out + err


class Client:
    """One TCP client: sends lines, reads answers ended by CR LF."""

    def __init__(self, gateway):
        self.socket = socket.create_connection((gateway.host, gateway.port), timeout=60)
        self.pending = b""

    def send(self, text):
        self.socket.sendall(text.encode())

    def answer(self):
        while b"\r\n" not in self.pending:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise AssertionError("the gateway closed the connection; unanswered: %r" % self.pending)
            self.pending += chunk
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line.decode()

    def ask(self, line):
        self.send(line + "\n")
        return self.answer()

    def close(self):
        self.socket.close()


class GatewayTestCase(unittest.TestCase):
    def gateway(self, *options, **kwargs):
        gateway = Gateway(*options, **kwargs)

        def stop():
            if gateway.process.poll() is None:
                status, err = gateway.stop()
                self.assertEqual(status, 0, err)
        self.addCleanup(stop)
        return gateway

    def client(self, gateway):
        client = Client(gateway)
        self.addCleanup(client.close)
        return client


class CommandFormsTest(GatewayTestCase):
    # (request, answer) in order on one connection: every command form.
    CONVERSATION = [
        ("[1] 2 r 0x1000 0 u32", "[1] 983441"),
        ("[2] 2 read 0x1018 1 u32", "[2] 23108"),
        ("[3] 1 2 r 0x1018 4 u32", "[3] %d" % 0x10002),       # net 1 is port 0.1
        ("[4] 2 r 0x1008 0 vs", '[4] "%s"' % DEFAULT_NAME),
        ("[5] 2 r 0x1000 0", "[5] 91 01 0F 00"),              # no type: the bytes
        ("[6] 2 r 0x1000 0 x32", "[6] 0x000F0191"),
        ("[7] 2 w 0x2000 0 u16 0x1234", "[7] OK"),
        ("[8] 2 r 0x2000 0 u16", "[8] 4660"),
        ("[9] 2 write 0x2000 0 i24 -5", "[9] OK"),
        ("[10] 2 r 0x2000 0 i24", "[10] -5"),
        ("[11] 2 w 0x2000 0 u8 010", "[11] OK"),               # a leading 0 is octal
        ("[12] 2 r 0x2000 0 u8", "[12] 8"),
        ('[13] 2 w 0x2000 0 vs "two ""quoted"" words"', "[13] OK"),
        ("[14] 2 r 0x2000 0 vs", '[14] "two ""quoted"" words"'),
        ("[15] 2 w 0x2000 0 os AAECA/8=", "[15] OK"),
        ("[16] 2 r 0x2000 0 os", "[16] AAECA/8="),
        ("[17] 2 w 0x2000 0 us " + base64.b64encode("Hall 3".encode("utf-16-le")).decode(), "[17] OK"),
        ("[18] 2 r 0x2000 0 us", "[18] " + base64.b64encode("Hall 3".encode("utf-16-le")).decode()),
        ("[19] 2 w 0x2000 0 r32 -2.5", "[19] OK"),
        ("[20] 2 r 0x2000 0 r32", "[20] -2.5"),
        ("[21] 2 w 0x2000 0 b 1", "[21] OK"),
        ("[22] 2 r 0x2000 0 b", "[22] 1"),
        ("[23] 2 w 0x2000 0 t 2024-05-01T12:30:00.250", "[23] OK"),
        ("[24] 2 r 0x2000 0 t", "[24] 2024-05-01T12:30:00.250"),
        ("[25] 2 w 0x2000 0 td 90.5", "[25] OK"),
        ("[26] 2 r 0x2000 0 td", "[26] 90.5"),
        ("[27] 2 w 0x2000 0 hex 01 02 0a", "[27] OK"),
        ("[28] 2 r 0x2000 0 hex", "[28] 01 02 0A"),
        ("[29] 2 w 0x2000 0 u64 18446744073709551615", "[29] OK"),
        ("[30] 2 r 0x2000 0 u64", "[30] 18446744073709551615"),
        ("[31] 2 w 0x2000 0 i16 $NODEID+0x100", "[31] OK"),
        ("[32] 2 r 0x2000 0 i16", "[32] %d" % 0x102),
        ("[33] 2 start", "[33] OK"),
        ("[34] 2 r 0x1000 0 u32", "[34] 983441"),
        ("[35] 2 stop", "[35] OK"),
        ("[36] 2 preop", "[36] OK"),
        ("[37] 2 preoperational", "[37] OK"),
        ("[38] 0 start", "[38] OK"),                           # node 0: all nodes
        ("[39] 3 reset comm", "[39] OK"),
        ("[40] 3 reset communication", "[40] OK"),
        ("[41] 3 reset node", "[41] OK"),
        ("[42] 3 r 0x1000 0 u32", "[42] 983441"),              # added again after its reset
        ("[43] set node 3", "[43] OK"),
        ("[44] r 0x1018 4 u32", "[44] %d" % 0x10003),          # the default node
        ("[45] 1 set network 1", "[45] OK"),
        ("[46] set sdo_timeout 200", "[46] OK"),
        ("[47] 2 r 0x1000 0 u32", "[47] 983441"),              # the master again, with the new time-out
        ("[48] set sdo_block 1", "[48] OK"),
        ("[49] 2 w 0x2000 0 d " + base64.b64encode(bytes(range(200))).decode(), "[49] OK"),
        ("[50] 2 r 0x2000 0 d", "[50] " + base64.b64encode(bytes(range(200))).decode()),
        ("[51] set sdo_block 0", "[51] OK"),
        ("[52] 2 r 0x2000 0 d", "[52] " + base64.b64encode(bytes(range(200))).decode()),
        ("[53] info version", None),
        ("[54] 2 r 0x1000 0 u32 # a comment", "[54] 983441"),
        ("2 r 0x1000 0 u32", "983441"),                        # no sequence number: none in the answer
        ("[4294967295] 2 r 0x1000 0 u32", "[4294967295] 983441"),
        ("  [0]   2   R   0X1000   0   U32  ", "[0] 983441"),  # blanks and case
    ]

    def test_every_command_form(self):
        client = self.client(self.gateway())
        for request, expected in self.CONVERSATION:
            with self.subTest(request=request):
                answer = client.ask(request)
                if expected is None:
                    self.assertRegex(answer, r"^\[53\] 0x[0-9A-F]{8} 0x[0-9A-F]{8} 0x[0-9A-F]{8} 0x[0-9A-F]{8} "
                                             r"1 3\.0 tarnvik-\S+$")
                else:
                    self.assertEqual(answer, expected)

    def test_help_is_one_answer_of_several_lines(self):
        client = self.client(self.gateway())
        client.send("[1] help\n[2] help datatype\n[3] 2 r 0x1000 0 u32\n")
        help_text = client.answer()
        self.assertTrue(help_text.startswith("[1] Commands"), help_text)
        self.assertIn("reset comm[unication]", help_text)
        self.assertIn("set sdo_timeout", help_text)
        types = client.answer()
        self.assertTrue(types.startswith("[2] Data types"), types)
        for token in ("u24", "i56", "td", "us", "base64"):
            self.assertIn(token, types)
        self.assertEqual(client.answer(), "[3] 983441")


class ErrorCodesTest(GatewayTestCase):
    CASES = [
        ("[1] 2 r 0x2345 0 u8", "[1] " + ABORT_NO_OBJECT),
        ("[2] 2 w 0x1000 0 u32 1", "[2] ERROR: 0x06010002 #Attempt to write a read only object"),
        ("[3] 2 r 0x6000 1 u16", "[3] ERROR: 0x06070010 #Data type does not match, length of service parameter "
                                 "does not match"),
        ("[4] 9 r 0x1000 0 u32", "[4] ERROR: 0x05040000 #SDO protocol timed out"),  # nobody at 9
        ("[5] frobnicate", "[5] ERROR: 100 #Request not supported"),
        ("[6] 2 r 0x1000", "[6] ERROR: 101 #Syntax error"),
        ("[7] 2 r 0x10000 0 u8", "[7] ERROR: 101 #Syntax error"),
        ("[8] 2 r 0x1000 0 u7", "[8] ERROR: 101 #Syntax error"),
        ("[9] 2 w 0x2000 0 u8 256", "[9] ERROR: 101 #Syntax error"),
        ("[10] 2 w 0x2000 0 u8", "[10] ERROR: 101 #Syntax error"),
        ("[11] 2 w 0x2000 0 os not*base64", "[11] ERROR: 101 #Syntax error"),
        ('[12] 2 w 0x2000 0 vs "open', "[12] ERROR: 101 #Syntax error"),
        ("[13] 2 w 0x2000 0 vs two words", "[13] ERROR: 101 #Syntax error"),
        ("[14] r 0x1000 0 u32", "[14] ERROR: 105 #No default node set"),
        ("[15] 2 7 r 0x1000 0 u32", "[15] ERROR: 106 #Unsupported net"),
        ("[16] 128 r 0x1000 0 u32", "[16] ERROR: 107 #Unsupported node"),
        ("[17] 0 r 0x1000 0 u32", "[17] ERROR: 107 #Unsupported node"),
        ("[18] set network 2", "[18] ERROR: 106 #Unsupported net"),
        ("[19] set node 0", "[19] ERROR: 107 #Unsupported node"),
        ("[20] set sdo_timeout 0", "[20] ERROR: 101 #Syntax error"),
        ("[21] set colour blue", "[21] ERROR: 100 #Request not supported"),
        ("[22] 2 reset", "[22] ERROR: 101 #Syntax error"),
        ("[23] 2 start now", "[23] ERROR: 101 #Syntax error"),
        ("[24] 1 2 3 start", "[24] ERROR: 101 #Syntax error"),
        ("[24b", "ERROR: 101 #Syntax error"),
        ("[x] start", "ERROR: 101 #Syntax error"),
        ("[25]", "[25] ERROR: 101 #Syntax error"),
        ("[26] 2 stop", "[26] OK"),
        ("[27] 2 r 0x1000 0 u32", "[27] ERROR: 204 #Wrong NMT state"),  # a stopped node serves no SDO
        ("[28] info", "[28] ERROR: 100 #Request not supported"),
        ("[29] lss_switch_glob 1", "[29] ERROR: 100 #Request not supported"),
    ]

    def test_error_codes(self):
        client = self.client(self.gateway())
        for request, expected in self.CASES:
            with self.subTest(request=request):
                self.assertEqual(client.ask(request), expected)
        # Blank lines and comments get no answer: the next answer is the next command's.
        client.send("\n   \n# only a comment\n[30] 3 r 0x1000 0 u32\n")
        self.assertEqual(client.answer(), "[30] 983441")

    def test_garbage_and_a_line_without_end_hang_nothing(self):
        gateway = self.gateway()
        noisy = self.client(gateway)
        rng = random.Random(27)
        noise = bytes(rng.randrange(256) for _ in range(20000)).replace(b"\n", b" ")
        noisy.socket.sendall(noise + b"\n")
        self.assertTrue(noisy.answer().startswith("ERROR: "))
        noisy.socket.sendall(b"[1] 2 r \x00 0x1000 0 u32\n")
        self.assertEqual(noisy.answer(), "[1] ERROR: 101 #Syntax error")
        # A line of more than a mebibyte is answered once and skipped to its end.
        noisy.socket.sendall(b"x" * (1 << 21) + b"\n[2] 2 r 0x1000 0 u32\n")
        self.assertEqual(noisy.answer(), "ERROR: 101 #Syntax error (line too long)")
        self.assertEqual(noisy.answer(), "[2] 983441")
        # Meanwhile another client is served.
        self.assertEqual(self.client(gateway).ask("[3] 3 r 0x1000 0 u32"), "[3] 983441")


class ClientsTest(GatewayTestCase):
    def test_several_clients_at_once_each_answered_in_order(self):
        gateway = self.gateway()
        failures = []

        def conversation(number):
            client = Client(gateway)
            try:
                node = 2 + number % 2
                # Every command of this client sent at once: the answers come in order.
                lines = []
                for i in range(30):
                    value = number * 1000 + i
                    lines.append("[%d] %d w 0x2000 0 u32 %d" % (2 * i, node, value))
                    lines.append("[%d] %d r 0x1018 4 u32" % (2 * i + 1, node))
                client.send("".join(line + "\n" for line in lines))
                for i in range(30):
                    if client.answer() != "[%d] OK" % (2 * i):
                        failures.append((number, i, "write"))
                    if client.answer() != "[%d] %d" % (2 * i + 1, 0x10000 + node):
                        failures.append((number, i, "read"))
            except Exception as error:  # noqa: BLE001 - reported below
                failures.append((number, repr(error)))
            finally:
                client.close()

        threads = [threading.Thread(target=conversation, args=(n,)) for n in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        self.assertEqual(failures, [])

    def test_a_client_that_leaves_mid_command_loses_nothing_of_the_others(self):
        gateway = self.gateway()
        steady = self.client(gateway)
        self.assertEqual(steady.ask("[1] 2 w 0x2000 0 d " + base64.b64encode(bytes(4000)).decode()), "[1] OK")
        for _ in range(5):
            leaving = Client(gateway)
            # A long read, and the connection gone before its answer.
            leaving.send("[9] 2 r 0x2000 0 d\n[10] 3 w 0x2000 0 u8 7\n")
            leaving.socket.shutdown(socket.SHUT_RDWR)
            leaving.close()
            self.assertEqual(steady.ask("[2] 3 r 0x1018 4 u32"), "[2] %d" % 0x10003)
        # The gone client's commands ran to their end.
        self.assertEqual(steady.ask("[3] 3 r 0x2000 0 u8"), "[3] 7")
        status, err = gateway.stop()
        self.assertEqual(status, 0, err)

    def test_the_session_is_shared_nodes_stay_added(self):
        gateway = self.gateway()
        first, second = self.client(gateway), self.client(gateway)
        self.assertEqual(first.ask("[1] 2 w 0x2000 0 vs shared"), "[1] OK")
        self.assertEqual(second.ask("[1] 2 r 0x2000 0 vs"), '[1] "shared"')
        # Defaults are each client's own.
        self.assertEqual(first.ask("[2] set node 3"), "[2] OK")
        self.assertEqual(second.ask("[2] r 0x1000 0 u32"), "[2] ERROR: 105 #No default node set")


class SocketToolsTest(GatewayTestCase):
    # A CiA 309-3 script as written for another gateway: sequence numbers, net and node, the standard's commands
    # and types, comments, CR LF line ends.
    SCRIPT = ("# commissioning check\r\n"
              "[1] 2 read 0x1017 0 u16\r\n"
              "[2] 2 write 0x1017 0 u16 1000\r\n"
              "[3] 2 read 0x1017 0 u16\r\n"
              "[4] 1 3 read 0x1008 0 vs\r\n"
              "[5] 2 start\r\n"
              "[6] 0 preop\r\n"
              "[7] 2 write 0x1017 0 u16 0\r\n"
              "[8] 2 read 0x1018 1 u32 # vendor\r\n"
              "[9] 2 read 0x2345 0 u32\r\n")
    ANSWERS = ["[1] 0", "[2] OK", "[3] 1000", '[4] "%s"' % DEFAULT_NAME, "[5] OK", "[6] OK", "[7] OK",
               "[8] 23108", "[9] " + ABORT_NO_OBJECT]

    def tool(self, name):
        path = shutil.which(name)
        if not path:
            print("SKIPPED: %s is not installed" % name)
            self.skipTest("%s is not installed" % name)
        return path

    def test_a_script_through_nc(self):
        nc = self.tool("nc")
        gateway = self.gateway()
        # -N: the end of the script ends the sending side; the answers still come.
        result = subprocess.run([nc, "-N", gateway.host, str(gateway.port)], input=self.SCRIPT.encode(),
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().split("\r\n"), self.ANSWERS + [""])

    def test_a_script_through_socat(self):
        socat = self.tool("socat")
        gateway = self.gateway()
        result = subprocess.run([socat, "-t", "30", "-", "TCP:%s:%d" % (gateway.host, gateway.port)],
                                input=self.SCRIPT.encode(), capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().split("\r\n"), self.ANSWERS + [""])


class ConsoleTest(GatewayTestCase):
    def test_standard_input_alone_ends_with_it(self):
        result = subprocess.run([TOOL, "--sim-nodes", "2,3", "gateway", "--listen", "none"],
                                input=SocketToolsTest.SCRIPT.encode(), capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().split("\r\n"), SocketToolsTest.ANSWERS + [""])
        self.assertEqual(result.stderr, b"")

    def test_listening_elsewhere_only_when_asked_and_then_with_a_warning(self):
        gateway = self.gateway(listen="0.0.0.0:0")
        self.assertIn("gateway on 0.0.0.0:", gateway.first_line)
        warning = gateway.process.stderr.readline()
        self.assertIn("beyond the loopback interface", warning)
        self.assertEqual(self.client(gateway).ask("[1] 2 r 0x1000 0 u32"), "[1] 983441")

    def test_bad_listen_options(self):
        for listen, message in [("60000", "bad --listen '60000'"), ("localhost:60000", "not a numeric address"),
                                ("127.0.0.1:70000", "bad --listen port '70000'")]:
            with self.subTest(listen=listen):
                result = subprocess.run([TOOL, "gateway", "--listen", listen], stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
        # A port that is taken.
        gateway = self.gateway()
        result = subprocess.run([TOOL, "gateway", "--listen", "127.0.0.1:%d" % gateway.port],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("cannot listen on 127.0.0.1:%d" % gateway.port, result.stderr)


def main():
    global TOOL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    options, rest = parser.parse_known_args()
    TOOL = os.path.abspath(options.tool)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

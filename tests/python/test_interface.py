"""The CAN interface chosen in code: a port mapped to an SLCAN adapter (a
pseudo-terminal pair through socat, a CANopen slave on python-can at the far
end) for the time its board is open, the environment's port map still in
force, and bad choices refused before anything is opened."""

import os
import shutil
import subprocess
import sys
import threading
import time

import pytest

import tarnvik
from tarnvik import sim
from conftest import NODE

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "drivers", "peer")


class SlcanAdapter:
    """socat joins two pseudo-terminals: `device` is the adapter's end for
    the driver; a CANopen slave on python-can's slcan interface serves the
    other."""

    def __init__(self, folder, node_id):
        import can
        sys.path.insert(0, PEER)
        import canopen_slave
        peer_path, driver_path = str(folder / "peer"), str(folder / "driver")
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + peer_path, "pty,raw,echo=0,link=" + driver_path],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not (os.path.exists(peer_path) and os.path.exists(driver_path)):
            if self.socat.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("socat made no pseudo-terminals")
            time.sleep(0.01)  # socat offers nothing to wait on
        self.device = os.path.realpath(driver_path)
        self.bus = can.Bus(interface="slcan", channel=peer_path, sleep_after_open=0)
        self.slave = canopen_slave.CanopenSlave(self.bus, node_id)
        self.stopping = threading.Event()
        self.serving = threading.Thread(target=self.slave.serve, args=(self.stopping,), daemon=True)
        self.serving.start()

    def close(self):
        self.stopping.set()
        self.serving.join(5)
        self.socat.terminate()
        self.socat.wait()
        try:
            self.bus.shutdown()
        except Exception:
            pass  # the line is gone


@pytest.fixture
def adapter(tmp_path):
    if not shutil.which("socat"):
        pytest.skip("socat is not installed (apt-get install socat)")
    try:
        import can  # noqa: F401
    except ImportError:
        pytest.skip("python3-can is not installed (apt-get install python3-can)")
    line = SlcanAdapter(tmp_path, NODE)
    yield line
    line.close()


def identity_and_state(master):
    node = master.add_node(NODE)
    node.nmt.state = "OPERATIONAL"
    return node.sdo.read_u32(0x1018, 1), node.nmt.state


@pytest.mark.parametrize("choice, mapping", [
    (lambda device: dict(channel="slcan:%s@115200" % device), "slcan:%s@115200"),
    (lambda device: dict(interface="slcan", channel=device), "slcan:%s"),
], ids=["channel", "interface"])
def test_a_port_mapped_in_code_reaches_the_adapter_until_its_board_closes(world, adapter, choice, mapping):
    with tarnvik.Master(0, 1, **choice(adapter.device)) as master:
        assert master.mapping == mapping % adapter.device
        assert identity_and_state(master) == (0x0000ABCD, "OPERATIONAL")
    assert adapter.slave.state == 0x05
    # The board was closed: port 1 is the simulated one again.
    sim.add_device(sim.port_bus(0, 1), NODE, silent_boot=True, identity=(0x5151, 1, 1, 1))
    with tarnvik.Master(0, 1) as master:
        assert master.add_node(NODE).sdo.read_u32(0x1018, 1) == 0x5151


def test_a_mapped_port_beside_a_simulated_one_on_the_same_board(world, adapter):
    sim.add_device(sim.port_bus(0, 2), 9, silent_boot=True)
    with tarnvik.Master(0, 2) as simulated, tarnvik.Master(0, 1, channel="slcan:" + adapter.device) as real:
        assert simulated.add_node(9).sdo.read_u32(0x1000) == 0x000F0191
        assert identity_and_state(real)[0] == 0x0000ABCD
        real.close()
        # The board stays active for port 2, and port 1 keeps its adapter
        # open: it cannot become another interface until the board closes.
        with pytest.raises(tarnvik.TarnvikError) as failure:
            tarnvik.Master(0, 1, channel="socketcan:can9").open()
        assert failure.value.code == 1015 and "still open" in str(failure.value)
        with tarnvik.Master(0, 1, channel="slcan:" + adapter.device) as again:
            assert again.add_node(NODE).sdo.read_u32(0x1018, 2) == 0x00001234


def test_the_environment_s_port_map_still_works(adapter, tmp_path):
    script = "\n".join([
        "import sys; sys.path.insert(0, %r)" % os.path.join(os.path.dirname(tarnvik.__file__), ".."),
        "import tarnvik",
        "with tarnvik.Master(0, 1) as master:",
        "    node = master.add_node(%d)" % NODE,
        "    print(hex(node.sdo.read_u32(0x1018, 1)))",
    ])
    environment = dict(os.environ, ZANDREL_PORTS="0.1=slcan:" + adapter.device)
    result = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                            timeout=120)
    assert (result.returncode, result.stdout.strip()) == (0, "0xabcd"), result.stderr


@pytest.mark.parametrize("arguments, message", [
    (dict(interface="usb2can", channel="x"), "unknown interface 'usb2can'"),
    (dict(channel="pcan:PCAN_USBBUS1"), "unknown interface 'pcan'"),
    (dict(channel="slcan"), "needs a channel"),
    (dict(interface="socketcan"), "needs a channel"),
    (dict(interface="sim", channel="can0"), "takes no channel"),
    (dict(channel="slcan:/dev/ttyACM0,0.2=sim"), "cannot hold ','"),
])
def test_a_bad_choice_is_refused_at_once(arguments, message):
    with pytest.raises(ValueError, match=message):
        tarnvik.Master(0, 1, **arguments)


def test_an_adapter_that_cannot_be_opened_leaves_the_port_as_it_was(world, capfd):
    with pytest.raises(tarnvik.TarnvikError) as failure:
        tarnvik.Master(0, 1, channel="slcan:/dev/tarnvik-no-such-adapter").open()
    assert (failure.value.code, failure.value.name) == (1012, "ZANDREL_ERR_DEVICE")
    assert "cannot open SLCAN device /dev/tarnvik-no-such-adapter" in capfd.readouterr().err
    with pytest.raises(tarnvik.TarnvikError) as failure:
        tarnvik.Master(0, 1, channel="slcan:@115200").open()
    assert failure.value.code == 1011
    assert 'port mapping "0.1=slcan:@115200": empty channel' in capfd.readouterr().err
    sim.add_device(sim.port_bus(0, 1), NODE, silent_boot=True)
    with tarnvik.Master(0, 1, interface="sim") as master:
        assert master.add_node(NODE).sdo.read_u32(0x1000) == 0x000F0191

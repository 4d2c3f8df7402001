"""The Python package on a real SLCAN line against node-canopen devices 5
and 6 (devices.js): its basic calls as a test bench makes them. Run through
device_bus.py, which names the line in ZANDREL_PORTS before the driver is
loaded:

    device_bus.py --nodes 5,6 -- python3 -m pytest package_test.py
"""
import os

import pytest

if "TARNVIK_TEST_CANOPEN_NODES" not in os.environ:
    pytest.skip("needs the node-canopen devices: run through device_bus.py", allow_module_level=True)

import tarnvik  # noqa: E402  (after the port map is in the environment)


@pytest.fixture
def master():
    with tarnvik.Master(board=0, port=1, baud="1M", sdo_timeout_ms=1000) as running:
        yield running


def test_nodes_sdo_and_nmt(master):
    node = master.add_node(5)
    other = master.add_node(6)  # both use TIME 0x100 and SYNC 0x80
    assert node.sdo.read_u32(0x1018, 1) == 0x4E43
    assert other.sdo.read_str(0x1008) == "node-canopen device 6"
    data = bytes((i * 3 + 7) % 256 for i in range(2000))
    node.sdo.download(0x2000, 0, data, block=True)
    assert node.sdo.upload(0x2000, 0, block=True) == data
    node.sdo.download(0x2000, 0, data[:100])
    assert node.sdo.upload(0x2000, 0) == data[:100]  # the device flags its last segment late
    with pytest.raises(tarnvik.SdoAbortedError) as failure:
        node.sdo.read_u32(0x3000, 0)
    assert failure.value.abort_code == 0x06020000
    node.nmt.start()
    assert node.nmt.state == tarnvik.NmtState.OPERATIONAL
    node.nmt.pre_operational()


def test_heartbeat_and_pdos(master):
    node = master.add_node(6)
    node.heartbeat(100, 300)
    node.install_pdo(tarnvik.TX, 0x286, [(0x2102, 0, 8)], transmission_type=1)  # on every SYNC
    node.nmt.start()
    master.sync(0x80, 10)
    frame = master.receive_pdo(timeout=2.0)
    master.sync(0x80, 0)
    assert frame is not None and frame.cob_id == 0x286, frame
    assert set(frame.values) == {(0x2102, 0)}
    node.nmt.pre_operational()
    node.remove_pdo(0x286)

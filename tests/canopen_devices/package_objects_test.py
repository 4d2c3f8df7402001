"""The Python package as its users write scripts, against node-canopen
devices 5 and 6 (devices.js) behind an SLCAN adapter on a pty that the
package maps in code (Master(channel="slcan:..."); no ZANDREL_PORTS): the
scan, entries by name in the types and limits of a data sheet, PDOs read,
changed, saved and received as objects, raw frames steering the devices,
the size checks, aborts naming node and object.

    python3 package_objects_test.py      (or python3 -m pytest package_objects_test.py)
"""
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import device_bus  # noqa: E402

REASON = device_bus.missing() or (os.environ.get("ZANDREL_PORTS") and
                                  "the port is mapped in code here: ZANDREL_PORTS must not be set")
if __name__ == "__main__":
    # As ctest runs it: skipped (77) with the reason where it cannot run.
    if REASON:
        print("SKIP: " + REASON)
        sys.exit(77)
    sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", __file__] + sys.argv[1:]))
if REASON:
    pytest.skip(REASON, allow_module_level=True)

import tarnvik  # noqa: E402

SHEET = os.path.join(HERE, "devices.eds")


@pytest.fixture(scope="module")
def devices():
    with device_bus.DeviceBus([5, 6], heartbeat_ms=100) as bus:
        yield bus


@pytest.fixture
def network(devices):
    master = tarnvik.Master(board=0, port=1, channel="slcan:" + os.path.realpath(devices.path), sdo_timeout_ms=1000)
    master.connect()
    yield master
    master.disconnect()


def steer(master, command, node, argument=0, value=None):
    master.send_message(device_bus.CONTROL_ID, device_bus.control_data(command, node, argument, value))


def test_the_scan_finds_the_devices(network):
    assert network.scan() == [5, 6]
    found = network.scanner.results[6]
    assert found.sdo and found.error_control and found.state == "PRE-OPERATIONAL"


def test_entries_by_name_in_the_sheet_s_types_and_limits(network):
    node = network.add_node(5, SHEET)
    assert node.sdo["Manufacturer device name"].raw == "node-canopen device 5"  # segmented
    assert node.sdo["Identity object"]["Vendor-ID"].raw == 0x4E43
    assert node.sdo["Identity object.Serial number"].raw == 0x105
    node.sdo["Producer heartbeat time"].raw = 200
    assert node.sdo[0x1017].raw == 200
    node.sdo["Output 1"].raw = 150
    assert node.sdo["Output 1"].raw == 150
    with pytest.raises(ValueError, match="limits"):
        node.sdo["Output 1"].raw = 201  # the sheet's HighLimit; the device would take it
    assert node.sdo["Output 1"].raw == 150
    # node-canopen answers the identity expedited without size: 4 bytes each.
    with pytest.warns(tarnvik.SdoWarning, match="gives no size"):
        assert node.sdo.read_u16(0x1018, 2) == 0x3101
    with pytest.raises(tarnvik.SizeMismatchError, match="the object holds 4 bytes, u8 has 1"):
        node.sdo.read_u8(0x1018, 1)  # 0x4E43: more than a byte
    with pytest.raises(tarnvik.SdoAbortedError) as failure:
        node.sdo["Identity object"]["Vendor-ID"].raw = 1  # read only: the device refuses
    assert failure.value.node_id == 5 and "0x1018:01" in repr(failure.value)
    node.sdo["Producer heartbeat time"].raw = 100


def test_pdos_read_changed_saved_and_received(network):
    node = network.add_node(6, SHEET)
    node.tpdo.read()
    node.rpdo.read()
    tpdo, rpdo = node.tpdo[1], node.rpdo[1]
    assert (tpdo.cob_id, tpdo.enabled, [v.name for v in tpdo]) == (0x186, True, ["Input 1"])
    assert (node.tpdo[2].enabled, len(node.tpdo[2])) == (False, 0)
    tpdo.clear()
    tpdo.add_variable("Input 2")
    tpdo.add_variable("Input 1")
    tpdo.trans_type = 254
    node.tpdo.save()
    fresh = tarnvik.Node(network, 6).tpdo.read()[1]
    assert [(v.index, v.bits) for v in fresh] == [(0x2102, 8), (0x2101, 8)] and fresh.enabled
    node.nmt.state = "OPERATIONAL"
    steer(network, device_bus.INPUT, 6, 2, 0x42)  # a raw frame steers the device: input 2 changes
    assert tpdo.wait_for_reception(timeout=5) is not None
    assert tpdo["Input 2"].raw == 0x42
    rpdo["Output 1"].raw = 0x33
    rpdo.transmit()
    assert node.nmt.wait_for_heartbeat(timeout=2) == "OPERATIONAL"
    assert node.sdo["Output 1"].raw == 0x33
    node.nmt.state = "PRE-OPERATIONAL"
    tpdo.clear()
    tpdo.add_variable("Input 1")
    node.tpdo.save()  # as devices.js had it

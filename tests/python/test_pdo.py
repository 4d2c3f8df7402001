"""PDO set-up and exchange through the package against a simulated I/O
device: mapping and installation as the device stores them, SYNC-driven
transmit PDOs decoded by their mapping, receive PDOs driving outputs,
remote requests and removal."""

import pytest

import tarnvik
from tarnvik import MappedObject, sim
from conftest import NODE, wait_until


def u32(device, index, sub):
    return int.from_bytes(device.read_object(index, sub), "little")


def test_a_transmit_pdo_is_mapped_installed_and_decoded(master, node, device):
    pdo = node.install_pdo(tarnvik.TX, 0x384, [(0x6000, 1, 8), (0x6401, 1, 16, True)], transmission_type=1)
    assert pdo.length == 3 and pdo.mapping == [MappedObject(0x6000, 1, 8), MappedObject(0x6401, 1, 16, True)]
    # Third transmit PDO of the node (the first two are valid by default).
    assert u32(device, 0x1802, 1) == 0x384 and u32(device, 0x1802, 2) == 1
    assert [u32(device, 0x1A02, sub) for sub in range(3)] == [2, 0x60000108, 0x64010110]

    device.set_digital_input(1, 0xA5)
    device.set_analog_input(1, -250)
    node.nmt.start()
    master.sync(0x80, 5)
    frame = next(f for f in master.pdo_frames(timeout=5) if f.cob_id == 0x384)
    master.sync(0x80, 0)
    assert isinstance(frame, tarnvik.PdoFrame) and frame.pdo is pdo
    assert frame.data == bytes([0xA5, 0x06, 0xFF])
    assert frame.values == {(0x6000, 1): 0xA5, (0x6401, 1): -250}


def test_a_receive_pdo_drives_the_outputs(master, node, device):
    pdo = node.install_pdo("rx", 0x205, [(0x6200, 1, 8), (0x6200, 2, 8)])
    assert u32(device, 0x1400, 1) == 0x205  # the first receive PDO took the COB-ID
    node.nmt.start()
    pdo.write([0x11, 0x22])
    wait_until(lambda: (device.digital_output(1), device.digital_output(2)) == (0x11, 0x22))
    master.write_pdo(0x205, b"\x33", offset=1)  # only the second byte changes
    wait_until(lambda: device.digital_output(2) == 0x33)
    assert device.digital_output(1) == 0x11
    assert [e.frame for e in sim.sent_frames(0, 1) if e.frame.cob_id == 0x205] == [
        tarnvik.Frame(0x205, b"\x11\x22"), tarnvik.Frame(0x205, b"\x11\x33")]


def test_remote_requests_and_event_driven_frames_of_a_discovered_pdo(master, node, device):
    device.set_digital_input(1, 0x5A)
    device.set_digital_input(2, 0x3C)
    node.nmt.start()
    answer = master.request_pdo(0x180 + NODE)
    assert (answer.cob_id, answer.data, answer.values) == (0x185, b"\x5A\x3C", None)
    assert master.receive_pdo(timeout=5) == answer  # also queued
    device.set_digital_input(1, 0x01)  # an event-driven PDO goes out on change
    changed = master.receive_pdo(timeout=5)
    assert (changed.cob_id, changed.data) == (0x185, b"\x01\x3C")
    assert master.pdo_frames_waiting == 0 and master.receive_pdo() is None


def test_a_valid_pdo_of_the_node_can_be_mapped_anew(master, node, device):
    # Receive PDO 1 (0x205) maps both output groups when the node boots.
    assert u32(device, 0x1600, 0) == 2
    pdo = node.install_pdo(tarnvik.RX, 0x205, [(0x6200, 2, 8)])
    assert u32(device, 0x1400, 1) == 0x205 and [u32(device, 0x1600, sub) for sub in range(2)] == [1, 0x62000208]
    node.nmt.start()
    pdo.write([0x77])
    wait_until(lambda: device.digital_output(2) == 0x77)
    assert device.digital_output(1) == 0


def test_a_removed_pdo_is_no_longer_sent(master, node, device):
    node.install_pdo(tarnvik.RX, 0x205, [(0x6200, 1, 8)])
    node.remove_pdo(0x205)
    assert u32(device, 0x1400, 1) & 0x80000000 and u32(device, 0x1600, 0) == 0
    with pytest.raises(tarnvik.TarnvikError) as failure:
        master.write_pdo(0x205, b"\x01")
    assert failure.value.code == 78


def test_a_pdo_the_node_cannot_map_is_refused(node):
    with pytest.raises(tarnvik.TarnvikError) as failure:
        node.install_pdo(tarnvik.TX, 0x384, [(0x1008, 0, 32)])  # the name is not mappable
    assert failure.value.code == 76


@pytest.mark.parametrize("arguments", [
    dict(direction="sideways", cob_id=0x384, mapping=[]),
    dict(direction="tx", cob_id=0, mapping=[]),
    dict(direction="tx", cob_id=0x384, mapping=[(0x6000, 1, 8)] * 9),
    dict(direction="tx", cob_id=0x384, mapping=[(0x6000, 1, 0)]),
    dict(direction="tx", cob_id=0x384, mapping=[], transmission_type=256),
])
def test_pdo_settings_out_of_range_are_refused_before_anything_is_sent(node, arguments):
    with pytest.raises(ValueError):
        node.install_pdo(**arguments)
    assert sim.sent_count(0, 1) == 0


def test_mapped_values_pack_little_endian_bit_by_bit():
    pdo = tarnvik.Pdo(tarnvik.Node(tarnvik.Master(), 1), tarnvik.TX, 0x181,
                      [MappedObject(0x2000, 1, 1), MappedObject(0x2000, 2, 3), MappedObject(0x2000, 3, 12, True)])
    data = pdo.encode([1, 5, -2])
    assert data == bytes([0b11101011, 0xFF])
    assert pdo.decode(data) == {(0x2000, 1): 1, (0x2000, 2): 5, (0x2000, 3): -2}
    assert pdo.decode(data[:1]) == {(0x2000, 1): 1, (0x2000, 2): 5}
    with pytest.raises(ValueError):
        pdo.encode([2, 0, 0])

"""node.tpdo / node.rpdo: the node's PDO configuration read into objects,
changed and saved through the master, received frames decoded into the
mapped variables, receive PDOs sent once or periodically."""

import pytest

import tarnvik
from tarnvik import sim
from conftest import NODE, wait_until

SYNC = 0x80


def u32(device, index, sub):
    return int.from_bytes(device.read_object(index, sub), "little")


def mapping_of(device, index):
    return [u32(device, index, sub) for sub in range(device.read_object(index, 0)[0] + 1)]


def test_the_configuration_is_read_into_objects(node):
    node.tpdo.read()
    assert len(node.tpdo) == 4
    first, third = node.tpdo[1], node.tpdo[3]
    assert node.tpdo[0x1800] is first and node.tpdo[0x1A02] is third
    assert (first.cob_id, first.enabled, first.trans_type, first.event_timer) == (0x185, True, 255, 0)
    assert [(v.index, v.subindex, v.bits, v.offset) for v in first] == [(0x6000, 1, 8, 0), (0x6000, 2, 8, 8)]
    assert first["0x6000:02"] is first[1] is first[(0x6000, 2)]
    assert (third.cob_id, third.enabled, len(third)) == (0x385, False, 0)
    node.rpdo.read()
    assert [(pdo.cob_id, pdo.enabled, pdo.length) for pdo in node.rpdo] == [
        (0x205, True, 16), (0x305, True, 64), (0x405, False, 0), (0x505, False, 0)]
    with pytest.raises(KeyError):
        node.tpdo[513]


def cia_order_kept(frames, communication, mapping):
    """Every write of the mapping parameter while the PDO's COB-ID entry
    says "not valid" (CiA 301: the node refuses changes of a valid PDO); the
    entry as the node answers reads of it, and as it is written."""
    valid = None  # not known until read or written
    for frame in frames:
        data = frame.data
        if len(data) < 8 or frame.cob_id not in (0x600 + NODE, 0x580 + NODE):
            continue
        index, sub = data[1] | data[2] << 8, data[3]
        written = frame.cob_id == 0x600 + NODE and data[0] & 0xE0 == 0x20
        read = frame.cob_id == 0x580 + NODE and data[0] & 0xE0 == 0x40
        if index == communication and sub == 1 and (written or read):
            valid = not data[7] & 0x80
        elif index == mapping and written and valid is not False:
            return False
    return True


def test_a_transmit_pdo_remapped_saved_and_received(master, node, device):
    node.tpdo.read()
    pdo = node.tpdo[1]
    pdo.clear()
    pdo.add_variable(0x6000, 1, 8)
    pdo.add_variable(0x6401, 1, 16)
    pdo.trans_type = 1
    node.tpdo.save()
    assert u32(device, 0x1800, 1) == 0x185 and u32(device, 0x1800, 2) == 1
    assert mapping_of(device, 0x1A00) == [2, 0x60000108, 0x64010110]
    device.set_digital_input(1, 0xA5)
    device.set_analog_input(1, -250)
    node.nmt.state = "OPERATIONAL"
    master.sync(SYNC, 5)
    assert pdo.wait_for_reception(timeout=5) is not None
    master.sync(SYNC, 0)
    # Without a data sheet an object is unsigned; a sheet gives its type.
    assert (pdo[0].raw, pdo[(0x6401, 1)].raw, bytes(pdo.data)) == (0xA5, 0xFF06, b"\xA5\x06\xFF")


@pytest.mark.parametrize("number", [1, 3])
def test_save_changes_the_mapping_only_while_the_pdo_is_not_valid(node, number):
    node.tpdo.read()
    pdo = node.tpdo[number]
    pdo.clear()
    pdo.add_variable(0x6000, 2, 8)
    pdo.enabled = True
    with sim.BusMonitor(sim.port_bus(0, 1)) as monitor:
        pdo.save()
        assert cia_order_kept([entry.frame for entry in monitor.take()], pdo.communication_index,
                              pdo.mapping_index)


def test_a_receive_pdo_sent_once_and_periodically(master, node, device):
    node.rpdo.read()
    pdo = node.rpdo[1]
    assert [v.name for v in pdo] == ["0x6200:01", "0x6200:02"]
    node.nmt.state = "OPERATIONAL"
    pdo[0].raw, pdo[1].raw = 0x11, 0x22
    pdo.transmit()
    wait_until(lambda: (device.digital_output(1), device.digital_output(2)) == (0x11, 0x22))
    pdo["0x6200:01"].raw = 0x33
    pdo.start(0.005)
    wait_until(lambda: device.digital_output(1) == 0x33)
    pdo[0].raw = 0x44
    wait_until(lambda: device.digital_output(1) == 0x44)  # each period sends the data as it is then
    pdo.stop()
    with pytest.raises(ValueError):
        pdo[0].raw = 256


def test_a_disabled_pdo_enabled_with_a_cob_id_of_its_own(master, node, device):
    node.tpdo.read()
    pdo = node.tpdo[4]  # 0x485, disabled, like the third one (0x385)
    pdo.cob_id = 0x390
    pdo.add_variable(0x6000, 2, 8)
    pdo.trans_type = 1
    pdo.enabled = True
    pdo.save()
    assert u32(device, 0x1803, 1) == 0x390 and mapping_of(device, 0x1A03) == [1, 0x60000208]
    assert u32(device, 0x1802, 1) == 0x80000385  # the third is as it was
    device.set_digital_input(2, 0x3C)
    node.nmt.start()
    master.sync(SYNC, 5)
    assert pdo.wait_for_reception(timeout=5) is not None
    master.sync(SYNC, 0)
    assert pdo[0].raw == 0x3C


def test_a_pdo_disabled_keeps_its_mapping_and_comes_back(master, node, device):
    node.tpdo.read()
    pdo = node.tpdo[2]
    pdo.enabled = False
    pdo.event_timer = 50
    pdo.save()
    assert u32(device, 0x1801, 1) & 0x80000000 and u32(device, 0x1801, 5) == 50
    assert mapping_of(device, 0x1A01)[0] == 4
    with pytest.raises(tarnvik.TarnvikError) as failure:
        master.request_pdo(0x285)  # the master no longer knows it
    assert failure.value.code == 78
    pdo.enabled = True
    pdo.save()
    assert u32(device, 0x1801, 1) == 0x285
    fresh = tarnvik.Node(master, NODE).tpdo.read()[2]
    assert (fresh.enabled, fresh.event_timer, len(fresh)) == (True, 50, 4)


def test_a_pdo_the_master_cannot_place_is_refused_and_disabled_again(world):
    device = sim.add_device(sim.port_bus(0, 1), NODE, silent_boot=True)
    device.write_object(0x1800, 1, (0x80000000).to_bytes(4, "little"))  # the first has no COB-ID: no record
    with tarnvik.Master(0, 1) as master:
        node = master.add_node(NODE)
        node.tpdo.read()
        pdo = node.tpdo[2]
        pdo.cob_id = 0x300
        with pytest.raises(tarnvik.PdoConfigurationError) as failure:
            pdo.save()
        assert "another PDO" in str(failure.value)
        assert u32(device, 0x1800, 1) & 0x80000000 and u32(device, 0x1801, 1) & 0x80000000


@pytest.mark.parametrize("mapping, message", [
    ([(0x6000, 1, None)], "needs its length"),
    ([(0x6000, 1, 32), (0x6000, 2, 33)], "64"),
    ([(0x6000, 1, 1)] * 9, "8 objects"),
    ([(0x6000, 1, 65)], "length"),
])
def test_mappings_a_pdo_cannot_carry_are_refused(node, mapping, message):
    pdo = node.tpdo[1]
    with pytest.raises(ValueError, match=message):
        for index, sub, bits in mapping:
            pdo.add_variable(index, sub, bits)


def test_a_receive_pdo_of_objects_of_some_bits_goes_out_whole(master, node):
    # The master counts a PDO's length in whole bytes of its objects: a PDO
    # of objects of some bits (as devices that map bit by bit have it) goes
    # out as a frame of its own. The simulated device maps whole bytes only,
    # so the PDO here is one the node was given elsewhere.
    pdo = node.rpdo[3]
    pdo.cob_id = 0x405
    for sub in (1, 2, 3):
        pdo.add_variable(0x6200, sub, 3)  # 9 bits: two bytes
    pdo[0].raw, pdo[1].raw, pdo[2].raw = 1, 2, 7
    pdo.transmit()
    assert [e.frame for e in sim.sent_frames(0, 1)] == [tarnvik.Frame(0x405, bytes([0b11010001, 0b1]))]

"""The layer setting services from Python: devices without a node id
numbered by Fastscan and then nodes like any other, a device picked by its
address, a refusal with its error code. Silence counts as "no" here, so the
scan time-out is long enough for a busy machine, and the scans check the
vendor, product and revision given instead of scanning them."""

import pytest

import tarnvik
from tarnvik import LssAddress, LssRefusedError, sim

VENDOR, PRODUCT, REVISION = 0x5A44, 0x191, 0x10000


@pytest.fixture
def lss(master):
    master.lss.set_timeouts(scan_ms=200)
    return master.lss


def unconfigured(serial):
    return sim.add_device(sim.port_bus(0, 1), None, time_object=False, identity=(VENDOR, PRODUCT, REVISION, serial))


def test_number_devices_gives_ids_from_first_and_they_boot_with_them(master, lss):
    devices = [unconfigured(serial) for serial in (0x21, 0x20)]
    assert [d.node_id for d in devices] == [None, None]
    assert lss.identify_non_configured()
    numbered = lss.number_devices(first=2, vendor=VENDOR, product=PRODUCT, revision=REVISION)
    assert numbered == [(2, LssAddress(VENDOR, PRODUCT, REVISION, 0x20)), (3, LssAddress(VENDOR, PRODUCT, REVISION, 0x21))]
    assert [d.node_id for d in devices] == [3, 2]
    assert not lss.identify_non_configured()
    assert master.add_node(3).sdo.read_u32(0x1018, 4) == 0x21
    assert lss.number_devices() == []


def test_select_inquire_and_a_new_id_at_the_communication_reset(master, lss):
    device = sim.add_device(sim.port_bus(0, 1), 5, silent_boot=True, time_object=False)
    with pytest.raises(tarnvik.TimeoutError):
        lss.select(VENDOR, PRODUCT, REVISION, 0x999)
    lss.select(VENDOR, PRODUCT, REVISION, 0x10005)
    assert lss.inquire() == LssAddress(VENDOR, PRODUCT, REVISION, 0x10005)
    assert lss.inquire_node_id() == 5
    lss.configure_node_id(12)
    lss.switch_global(False)
    assert device.node_id == 5
    assert 5 not in master  # not known to the master: the command goes to all
    master.check("DOV_NMTChangeState", master.port_address, 0, 0x82)
    assert device.node_id == 12
    assert lss.identify(VENDOR, PRODUCT, serial=(0x10005, 0x10005))
    assert not lss.identify(VENDOR, PRODUCT, serial=(0x10006, 0xFFFFFFFF))


def test_a_refusal_carries_the_devices_error_code(master, lss):
    sim.add_device(sim.port_bus(0, 1), None, time_object=False, identity=(VENDOR, PRODUCT, REVISION, 0x30),
                   lss_store=False)
    lss.switch_global(True)
    lss.configure_bit_timing(500000)
    with pytest.raises(ValueError):
        lss.configure_bit_timing(100000)  # no standard bit timing: nothing sent
    with pytest.raises(ValueError):
        lss.configure_node_id(0)
    with pytest.raises(LssRefusedError) as refused:
        lss.store()
    assert (refused.value.code, refused.value.error_code, refused.value.specific_error) == (140, 1, 0)
    lss.configure_node_id(None)

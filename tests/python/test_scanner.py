"""master.scan() and master.scanner: the master library's node scan from
Python, the ids that answer and what they said."""

import pytest

import tarnvik
from tarnvik import sim


@pytest.fixture
def bus(world):
    bus = sim.port_bus(0, 1)
    for node_id in (2, 5, 9):
        sim.add_device(bus, node_id, silent_boot=True, time_object=False, device_type=0x00010000 + node_id)
    sim.add_device(bus, 11, silent_boot=True, time_object=False).set_misbehaviour(sim.Device.MUTE_SDO)
    sim.add_device(bus, 12, silent_boot=True, time_object=False).set_connected(False)
    return bus


def test_scan_gives_the_ids_that_answer(bus):
    with tarnvik.Master(0, 1, sdo_timeout_ms=100) as master:
        assert master.scan() == [2, 5, 9, 11]
        assert master.nodes == {}  # found, not added
        scanner = master.scanner
        assert scanner.search(limit=10) == scanner.nodes == [2, 5, 9]
        assert scanner.results[5] == tarnvik.ScanResult(5, True, False, True, tarnvik.NmtState.PRE_OPERATIONAL,
                                                        0x00010005)
        assert master.scan(node_ids=[11, 12, 2], timeout=0.05) == [2, 11]
        assert master.scanner.results[11].device_type is None and master.scanner.results[11].error_control
        master.add_node(2)
        assert master.scan(node_ids=[2]) == [2]  # a known node is found as well
        scanner.reset()
        assert scanner.nodes == [] and scanner.results == {}


@pytest.mark.parametrize("arguments", [dict(node_ids=[0]), dict(node_ids=[128]), dict(node_ids=[]),
                                       dict(timeout=70.0)])
def test_bad_scans_are_refused_before_anything_is_sent(master, arguments):
    with pytest.raises(ValueError):
        master.scan(**arguments)
    assert sim.sent_count(0, 1) == 0

"""The network boot from Python: master.boot(path) with its events, a node
configured and started, one that reboots booted again by itself, a
description that cannot be read. Waits go by the boot's events."""

import os

import pytest

import tarnvik
from tarnvik import sim

DATASHEETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "datasheets")

NETWORK = """
nodes:
  drive:
    node_id: 5
    mandatory: true
    vendor_id: 0x5A44
    sdo:
      - {index: 0x6200, sub_index: 1, value: 0x3C, type: UNSIGNED8}
"""


def test_a_node_is_booted_and_booted_again_after_its_reboot(master, tmp_path):
    device = sim.add_device(sim.port_bus(0, 1), 5, silent_boot=True, time_object=False)
    path = tmp_path / "net.yml"
    path.write_text(NETWORK)
    boot = master.boot(path)
    events = list(boot.events(timeout=30, until=lambda e: e.node == 0 and e.state == "done"))
    assert events[-1].state == "done"
    assert [e.state for e in events if e.node == 5] == ["waiting", "checking", "configuring", "ready", "operational"]
    assert boot.node(5) == tarnvik.boot.NodeBootState("operational", "")
    assert master.node(5).sdo.read_u8(0x6200, 1) == 0x3C  # the boot put it into the node table
    assert device.digital_output(1) == 0x3C
    assert device.state == 0x05

    device.power_cycle()  # its objects back to their defaults, a boot-up
    again = list(boot.events(timeout=30, until=lambda e: e.node == 5 and e.state == "operational"))
    assert "drive: booted up again, checking it" in [e.text for e in again]
    assert device.digital_output(1) == 0x3C
    boot.stop()
    assert boot.state == "stopped"


def test_the_example_network_as_a_master_dcf(master):
    for node_id in range(2, 10):
        sim.add_device(sim.port_bus(0, 1), node_id, silent_boot=True, time_object=False)
    boot = master.boot(os.path.join(DATASHEETS, "network_io8.dcf"))
    boot.wait(0, "done")
    assert [boot.node(node_id).state for node_id in range(2, 10)] == ["operational"] * 8


def test_a_description_that_cannot_be_read(master, tmp_path):
    path = tmp_path / "net.yml"
    path.write_text("nodes:\n  drive: {node_id: 300}\n")
    with pytest.raises(tarnvik.TarnvikError) as failure:
        master.boot(path)
    assert failure.value.code == 150
    assert str(failure.value).startswith("%s:2: node_id: 300 is above 127" % path)
    with pytest.raises(tarnvik.TarnvikError) as failure:
        tarnvik.boot.Boot(master).stop()
    assert failure.value.code == 152

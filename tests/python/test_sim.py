"""tarnvik.sim: the simulated board and devices as a user's own tests drive
them, checked through the master where the master can see the effect."""

import os
import re

import pytest

import c_prototypes
import tarnvik
from tarnvik import sim
from conftest import NODE, wait_until
from tarnvik.frames import MessageRecord

HEADERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "zandrel")


def header(name):
    with open(os.path.join(HEADERS, name)) as source:
        return source.read()


def test_entry_point_ids_follow_the_driver_header():
    listed = re.findall(r"X\(\w+, (CAN_\w+),", header("zandrel.h"))
    assert tuple(listed) == sim.ENTRY_POINTS


def test_every_function_of_the_simulation_headers_is_bound_with_its_types():
    text = header("sim.h") + header("sim_device.h")
    declared = c_prototypes.prototypes(text, "ZANDREL_EXPORT", r"ZSim_\w+")
    assert len(declared) == len(re.findall(r"ZANDREL_EXPORT [^;(]*\bZSim_\w+\(", text))  # none missed
    bound = {**sim._FUNCTIONS, **sim._OPTIONAL_FUNCTIONS}
    assert sorted(bound) == sorted(declared)
    assert c_prototypes.mismatches(declared, bound) == []


def test_device_options_shape_the_object_dictionary(world):
    device = sim.add_device(3, 9, silent_boot=True, device_name="bench rig", identity=(0x1234, 2, 3, 0),
                            digital_inputs=4, domain_size=10000, time_cob_id=0x180 + 9 + 0x400)
    assert device.read_object(0x1008, 0) == b"bench rig"
    assert device.read_object(0x1018, 1) == (0x1234).to_bytes(4, "little")
    assert device.read_object(0x1018, 4) == (0x10009).to_bytes(4, "little")  # serial 0: 0x10000 + id
    assert device.read_object(0x6000, 0) == b"\x04"
    assert len(device.read_object(0x2000, 0)) == 10000  # read through a buffer that grows
    assert device.state == 0x7F
    bare = sim.add_device(3, 10, profile="communication", silent_boot=True)
    with pytest.raises(tarnvik.SimulationError) as failure:
        bare.read_object(0x6000, 0)
    assert failure.value.code == 0x06020000 and "Object does not exist" in str(failure.value)
    with pytest.raises(tarnvik.SimulationError):
        sim.add_device(3, 128)
    with pytest.raises(TypeError):
        sim.add_device(3, 11, colour="blue")


def test_objects_defined_removed_and_reset_by_a_power_cycle(world, device):
    device.define_object(0x2200, 0, sim.UNSIGNED16, b"\x34\x12", access="ro")
    with tarnvik.Master(0, 1) as master:
        node = master.add_node(NODE)
        assert node.sdo.read_u16(0x2200) == 0x1234
        with pytest.raises(tarnvik.SdoAbortedError) as failure:
            node.sdo.write_u16(0x2200, 0, 1)
        assert failure.value.abort_code == 0x06010002
        device.write_object(0x2200, 0, b"\x01\x00")  # whatever the access right
        assert node.sdo.read_u16(0x2200) == 1
        device.remove_object(0x2200)
        with pytest.raises(tarnvik.SdoAbortedError):
            node.sdo.read_u16(0x2200)
        node.sdo.write_u8(0x6200, 1, 0x0F)
        device.set_state(0x05)
        device.power_cycle()  # boots again: outputs back to 0, pre-operational
        assert device.digital_output(1) == 0 and device.state == 0x7F


def test_scripted_answers(world, device):
    device.script_abort(0x1018, None, abort_code=0x08000022, times=1)
    with tarnvik.Master(0, 1, sdo_timeout_ms=30) as master:
        node = master.add_node(NODE)  # discovery reads 0x1000 too
        device.script_silence(0x1000, 0)
        with pytest.raises(tarnvik.SdoAbortedError) as failure:
            node.sdo.read_u32(0x1018, 2)
        assert failure.value.abort_code == 0x08000022
        assert node.sdo.read_u32(0x1018, 2) == 401  # once only: the product code
        with pytest.raises(tarnvik.TimeoutError):
            node.sdo.read_u32(0x1000)
        device.clear_sdo_scripts()
        assert node.sdo.read_u32(0x1000) == 0x000F0191


def test_frames_put_on_the_bus_or_into_a_port(master, node):
    # Node 5's emergency COB-ID is registered: what comes on it is filed.
    sim.bus_transmit(sim.port_bus(0, 1), tarnvik.Frame(0x85, bytes([0x10, 0x32, 4, 0, 0, 0, 0, 0])))
    sim.inject_frame(0, 1, tarnvik.Frame(0x85, bytes([0x00, 0x42, 1, 0, 0, 0, 0, 0])))
    received = [master.read_emergency(timeout=5) for _ in range(2)]
    assert [(e.error_code, e.error_register) for e in received] == [(0x3210, 4), (0x4200, 1)]
    with pytest.raises(tarnvik.SimulationError) as failure:
        sim.inject_frame(0, 1, MessageRecord(CobId=0x123, Dlc=9))
    assert failure.value.name == "ZANDREL_ERR_BAD_FRAME"
    with pytest.raises(tarnvik.SimulationError) as failure:
        sim.bus_transmit(65, tarnvik.Frame(0x1))
    assert failure.value.code == 1100


def test_sent_frames_are_logged_with_their_times(master):
    master.sync(0x80, 1)
    entries = []
    wait_until(lambda: entries.extend(sim.sent_frames(0, 1)) or len(entries) >= 3)
    master.sync(0x80, 0)
    assert all(entry.frame == tarnvik.Frame(0x80) for entry in entries)
    times = [entry.time_us for entry in entries]
    assert times == sorted(times) and times[-1] <= sim.now_us()
    assert 47 <= sim.frame_bits(tarnvik.Frame(0x80)) <= 60


def test_two_ports_on_one_bus_reach_the_same_node(world, device):
    sim.attach_port(0, 2, sim.port_bus(0, 1))
    assert sim.port_bus(0, 2) == sim.port_bus(0, 1)
    with tarnvik.Master(0, 1) as first, tarnvik.Master(0, 2) as second:
        # One client per SDO channel: the answers to the first master's
        # requests reach the second port too, where they would pass for
        # answers to its own requests of the same entries.
        first.add_node(NODE).sdo.write_u8(0x6200, 1, 0x42)
        second.nmt.start()
        assert (device.digital_output(1), device.state) == (0x42, 0x05)


def test_injected_driver_failures_and_call_counts(world):
    sim.clear_call_counts()
    sim.fail_always("CAN_ActiveBoard", 1001)
    with pytest.raises(tarnvik.TarnvikError) as failure:
        tarnvik.Master(0, 1).open()
    assert failure.value.code == 1001
    assert sim.call_count("CAN_ActiveBoard") == 1 and sim.total_call_count() >= 1
    sim.fail_always("CAN_ActiveBoard", 0)
    with tarnvik.Master(0, 1):
        pass
    with pytest.raises(ValueError):
        sim.fail_next("CAN_Teleport", 1)


def test_a_timed_bus_carries_the_transfers(world, device):
    sim.set_bus_bit_rate(sim.port_bus(0, 1), 1000000)
    with tarnvik.Master(0, 1) as master:
        node = master.add_node(NODE)
        data = bytes(range(256)) * 4
        node.sdo.download(0x2000, 0, data, block=True)
        assert node.sdo.upload(0x2000, 0, block=True) == data


def test_a_bus_monitor_sees_ports_and_devices_until_closed(world, device):
    bus = sim.port_bus(0, 1)
    with sim.BusMonitor(bus) as monitor, tarnvik.Master(0, 1) as master:
        master.add_node(NODE)  # a guarding request, answered by the device
        request = monitor.wait_for(lambda frame: frame.cob_id == 0x700 + NODE and frame.rtr)
        reply = monitor.wait_for(0x700 + NODE)
        assert request is not None and reply is not None and reply.frame.data == b"\x7F"
        assert request.time_us <= reply.time_us <= sim.now_us()
        assert all(entry.frame.cob_id in (0x605, 0x585) for entry in monitor.take())  # discovery's SDO
        assert monitor.take() == [] and monitor.wait_for(0x123, timeout=0.05) is None
    sim.bus_transmit(bus, tarnvik.Frame(0x123))
    assert monitor.take() == [] and "closed" in repr(monitor)
    monitor.close()  # twice is harmless
    kept = sim.BusMonitor(bus)
    sim.reset()  # ends every monitor
    assert kept.wait_for(0x123, timeout=5) is None


def test_a_reboot_keeps_the_objects_a_power_cycle_resets_them(world, device):
    device.write_object(0x6200, 1, b"\x0F")
    device.set_state(0x05)
    with sim.BusMonitor(sim.port_bus(0, 1)) as monitor:
        device.reboot()
        assert monitor.wait_for(0x700 + NODE).frame.data == b"\x00"
        assert (device.state, device.digital_output(1)) == (0x7F, 0x0F)
        device.power_cycle()
        assert monitor.wait_for(0x700 + NODE).frame.data == b"\x00"
        assert device.digital_output(1) == 0


def test_a_device_playing_a_current_stack(world):
    # It answers no guarding request and no SDO request shorter than 8
    # bytes, and beats every 100 ms: the master proves it all the same.
    device = sim.add_device(sim.port_bus(0, 1), NODE, silent_boot=True, current_stack=True)
    with sim.BusMonitor(sim.port_bus(0, 1)) as monitor:
        assert monitor.wait_for(0x700 + NODE, timeout=2) is not None  # its heartbeat
    with tarnvik.Master(0, 1, sdo_timeout_ms=200) as master:
        node = master.add_node(NODE)
        assert node.sdo.read_u16(0x1017) == 100
        assert node.nmt.state == tarnvik.NmtState.PRE_OPERATIONAL  # a heartbeat answers the state request
    assert device.state == 0x7F

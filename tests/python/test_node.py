"""NMT, guarding, emergencies and the CiA 401 shortcuts of a node, against
simulated devices (heartbeat: test_heartbeat.py)."""

import pytest

import tarnvik
from tarnvik import sim
from conftest import NODE, requests, sdo_request

NMT = 0x000


def test_nmt_commands_go_out_and_the_node_follows(master, node, device):
    node.nmt.start()
    assert device.state == 0x05 and node.nmt.state is tarnvik.NmtState.OPERATIONAL
    node.nmt.stop()
    assert device.state == 0x04 and node.nmt.state is tarnvik.NmtState.STOPPED
    with pytest.raises(tarnvik.TarnvikError) as failure:
        node.sdo.upload(0x1000)  # the master knows the node is stopped
    assert failure.value.code == 73
    node.nmt.pre_operational()
    assert node.nmt.state is tarnvik.NmtState.PRE_OPERATIONAL
    master.nmt.start()
    assert device.state == 0x05
    sent = [entry.frame for entry in sim.sent_frames(0, 1)]
    assert [frame.data for frame in sent if frame.cob_id == NMT] == [
        bytes([0x01, NODE]), bytes([0x02, NODE]), bytes([0x80, NODE]), bytes([0x01, 0x00])]
    # Each state query is a guarding request.
    assert [frame for frame in sent if frame.cob_id == 0x700 + NODE] == [tarnvik.Frame(0x705, rtr=True)] * 3


def test_a_reset_node_is_forgotten_and_can_be_added_again(master, node, device):
    node.nmt.reset_node()
    assert requests(cob_id=NMT) == [bytes([0x81, NODE])]
    with pytest.raises(tarnvik.TarnvikError) as failure:
        node.sdo.read_u32(0x1000)
    assert failure.value.code == 55
    assert master.add_node(NODE).sdo.read_u32(0x1000) == 0x000F0191


@pytest.mark.parametrize("wanted, command, state", [
    ("OPERATIONAL", 0x01, 0x05),
    ("STOPPED", 0x02, 0x04),
    ("PRE-OPERATIONAL", 0x80, 0x7F),
    ("pre_operational", 0x80, 0x7F),
    (tarnvik.NmtState.OPERATIONAL, 0x01, 0x05),
    ("RESET COMMUNICATION", 0x82, 0x7F),
    ("RESET", 0x81, 0x7F),
])
def test_the_state_is_set_by_its_name(master, node, device, wanted, command, state):
    device.set_state(0x04 if state != 0x04 else 0x05)
    node.nmt.state = wanted
    assert requests(cob_id=NMT) == [bytes([command, NODE])]
    assert device.state == state
    if command in (0x81, 0x82):
        assert NODE not in master  # a reset node is added again once it has booted
    else:
        shown = node.nmt.state
        assert shown == wanted and shown == state and str(shown) == "%s" % shown == tarnvik.NmtState(state).text


def test_commands_by_name_or_number_to_every_node(master, node, device):
    master.nmt.send("operational")
    master.nmt.send(0x80)
    master.nmt.send_command(0x33)  # sent as given, the table untouched
    assert requests(cob_id=NMT) == [bytes([0x01, 0]), bytes([0x80, 0]), bytes([0x33, 0])]
    assert device.state == 0x7F


def test_states_print_by_name():
    assert [str(state) for state in tarnvik.NmtState] == ["INITIALISING", "STOPPED", "OPERATIONAL",
                                                          "PRE-OPERATIONAL"]
    assert "%s %s" % (tarnvik.NmtState(127), tarnvik.NmtState.STOPPED) == "PRE-OPERATIONAL STOPPED"
    assert tarnvik.NmtState(5) == "OPERATIONAL" and tarnvik.NmtState(5) != "STOPPED" and tarnvik.NmtState(5) == 5


@pytest.mark.parametrize("command, error", [(0x100, ValueError), (-1, ValueError), ("RUNNING", ValueError),
                                            (1.0, TypeError), (True, TypeError)])
def test_nmt_commands_are_names_or_bytes(world, command, error):
    with pytest.raises(error):
        tarnvik.Node(tarnvik.Master(), 5).nmt.send(command)


def test_a_guarded_node_that_goes_silent_is_reported_once(master, node, device):
    node.guard(20, 3)
    assert device.read_object(0x100C, 0) == (20).to_bytes(2, "little")
    assert device.read_object(0x100D, 0) == b"\x03"
    device.set_connected(False)
    lost = master.read_emergency(timeout=5)
    assert lost is not None
    assert (lost.cob_id, lost.error_code, lost.error_register, lost.node_id) == (0x80 + NODE, 0x8130, 0x11, NODE)
    assert lost.is_life_guard_error and lost.text == "communication: life guard error or heartbeat error"
    assert master.read_emergency(timeout=0.2) is None  # once, not again


def test_emergencies_are_decoded(master, node, device):
    device.send_emcy(0x3210, 0x05, b"\x01\x02")
    device.send_emcy(0x0000, 0x00)
    received = [master.read_emergency(timeout=5) for _ in range(2)]
    assert list(master.emergencies()) == []
    voltage, reset = received
    assert (voltage.cob_id, voltage.error_code, voltage.error_register) == (0x85, 0x3210, 0x05)
    assert voltage.manufacturer == bytes([1, 2, 0, 0, 0]) and voltage.data == bytes([0x10, 0x32, 5, 1, 2, 0, 0, 0])
    assert (voltage.text, voltage.register_text) == ("voltage inside the device", "generic, voltage")
    assert (reset.text, reset.register_text) == ("error reset or no error", "none")


def test_cia_401_inputs_and_outputs(node, device):
    device.set_digital_input(1, 0x5A)
    device.set_analog_input(2, -1234)
    assert node.read_di(1) == 0x5A
    assert node.read_ai(2) == -1234
    node.write_do(2, 0xA5)
    node.write_ao(3, -2)
    node.write_ao(4, 0xFFFF)  # the raw pattern of -1
    assert (device.digital_output(2), device.analog_output(3), device.analog_output(4)) == (0xA5, -2, -1)
    assert requests() == [
        sdo_request(0x40, 0x00, 0x60, 0x01),
        sdo_request(0x40, 0x01, 0x64, 0x02),
        bytes([0x2F, 0x00, 0x62, 0x02, 0xA5, 0, 0, 0]),
        bytes([0x2B, 0x11, 0x64, 0x03, 0xFE, 0xFF, 0, 0]),
        bytes([0x2B, 0x11, 0x64, 0x04, 0xFF, 0xFF, 0, 0]),
    ]


def test_a_missing_channel_is_the_node_s_abort_not_a_value(node):
    with pytest.raises(tarnvik.SdoAbortedError) as failure:
        node.read_di(9)
    assert failure.value.abort_code == 0x06090011
    with pytest.raises(tarnvik.SdoAbortedError):
        node.write_ao(9, 1)
    with pytest.raises(ValueError):
        node.write_ao(1, 70000)


def test_devices_of_their_own_on_a_bus(world):
    # Two nodes on one bus; their own TIME COB-IDs keep discovery apart.
    bus = sim.port_bus(0, 1)
    sim.add_device(bus, 2, silent_boot=True, time_object=False)
    sim.add_device(bus, 3, silent_boot=True, time_object=False, device_name="second")
    with tarnvik.Master(0, 1) as master:
        assert master.add_node(2).sdo.read_u32(0x1018, 4) == 0x10002
        assert master.add_node(3).sdo.read_str(0x1008) == "second"

"""Heartbeat watching against simulated devices that fall silent, sound
again and reboot by themselves; the master's reports decoded; heartbeat and
guarding keeping out of each other's way."""

import os

import pytest

import tarnvik
from tarnvik import HeartbeatEvent, sim
from conftest import NODE, requests, wait_until

PRODUCER_MS, CONSUMER_MS = 25, 250
EMCY = 0x80 + NODE


def heartbeat_of(node_id, state=None):
    """Matches a heartbeat (or boot-up) frame of the node on the bus."""
    return lambda frame: (frame.cob_id == 0x700 + node_id and not frame.rtr and frame.dlc == 1
                          and (state is None or frame.data[0] == state))


def report(node_id, event):
    return bytes([0x30, 0x81, 0x11, node_id, event, 0, 0, 0])


@pytest.fixture
def watched(master, node, device):
    """Node 5 producing a heartbeat every 25 ms, watched with 250 ms, and a
    monitor on its bus that has seen a heartbeat already."""
    node.heartbeat(PRODUCER_MS, CONSUMER_MS)
    assert device.read_object(0x1017, 0) == PRODUCER_MS.to_bytes(2, "little")
    with sim.BusMonitor(sim.port_bus(0, 1)) as monitor:
        assert monitor.wait_for(heartbeat_of(NODE, 0x7F)) is not None
        yield monitor


def test_a_silent_node_is_reported_lost_once_and_again_after_it_was_heard(master, device, watched):
    monitor = watched
    device.silence_heartbeat()
    lost = master.read_emergency(timeout=5)
    assert lost is not None
    assert (lost.heartbeat_event, lost.node_id, lost.cob_id, lost.data) == (
        HeartbeatEvent.LOST, NODE, EMCY, report(NODE, 1))
    assert lost.is_heartbeat_event and lost.is_life_guard_error
    assert lost.description == "heartbeat of node 5: no heartbeat within the consumer time"
    assert monitor.wait_for(EMCY).frame.data == report(NODE, 1)  # also on the bus
    # While the node stays silent nothing more is reported.
    assert master.read_emergency(timeout=3 * CONSUMER_MS / 1000) is None

    device.silence_heartbeat(False)
    assert monitor.wait_for(heartbeat_of(NODE, 0x7F)) is not None
    assert master.read_emergency(timeout=3 * CONSUMER_MS / 1000) is None  # heard: no report
    device.silence_heartbeat()
    again = master.read_emergency(timeout=5)
    assert again is not None and again.heartbeat_event is HeartbeatEvent.LOST and again.node_id == NODE


def test_a_node_that_reboots_by_itself_is_reported_and_watched_on(master, node, device, watched):
    monitor = watched
    node.nmt.start()
    assert monitor.wait_for(heartbeat_of(NODE, 0x05)) is not None
    sim.sent_frames(0, 1)
    device.reboot()
    assert monitor.wait_for(heartbeat_of(NODE, 0x00)) is not None  # the boot-up
    rebooted = master.read_emergency(timeout=5)
    assert rebooted is not None
    assert (rebooted.heartbeat_event, rebooted.node_id, rebooted.data) == (
        HeartbeatEvent.REBOOTED, NODE, report(NODE, 2))
    assert "rebooted by itself" in rebooted.description and "node 5" in repr(rebooted)
    # Its stored producer time brings the heartbeat back; it is not lost.
    assert monitor.wait_for(heartbeat_of(NODE, 0x7F)) is not None
    assert master.read_emergency(timeout=3 * CONSUMER_MS / 1000) is None
    assert [entry.frame for entry in sim.sent_frames(0, 1) if entry.frame.cob_id == EMCY] == []  # filed only


def test_the_state_a_heartbeat_reports_is_the_node_s_recorded_state(master, node, device, watched):
    master.sdo_timeout_ms = 30  # a stopped device does not answer SDO

    def sdo_code():
        try:
            node.sdo.read_u32(0x1000)
            return 0
        except tarnvik.TarnvikError as failure:
            return failure.code

    device.set_state(0x04)  # stopped by itself, without an NMT command of the master
    assert watched.wait_for(heartbeat_of(NODE, 0x04)) is not None
    wait_until(lambda: sdo_code() == 73)  # refused by the master itself: nothing sent
    device.set_state(0x05)
    wait_until(lambda: sdo_code() == 0)
    assert requests(cob_id=0x000) == []  # no NMT command went out


def test_heartbeat_and_guarding_exclude_each_other(master, node, device):
    node.guard(50, 3)
    sim.sent_frames(0, 1)
    with pytest.raises(tarnvik.WatchConflictError) as failure:
        node.heartbeat(PRODUCER_MS, CONSUMER_MS)
    assert (failure.value.code, failure.value.name, failure.value.watched_by) == (
        127, "DOV_ERR_WATCHED_OTHERWISE", "guarding")
    assert "node 5" in str(failure.value) and requests() == []  # nothing written
    node.guard(0, 0)
    node.heartbeat(PRODUCER_MS, CONSUMER_MS)
    with pytest.raises(tarnvik.WatchConflictError) as failure:
        node.guard(50, 3)
    assert failure.value.watched_by == "heartbeat"
    node.heartbeat(0, 0)
    assert device.read_object(0x1017, 0) == b"\0\0"
    node.guard(50, 3)


def test_a_producer_time_the_node_refuses_or_never_answers(master, node, device):
    device.remove_object(0x1017)
    with pytest.raises(tarnvik.NodeAbortedError) as failure:
        node.heartbeat(PRODUCER_MS, CONSUMER_MS)
    assert (failure.value.code, failure.value.node_id, failure.value.index) == (126, NODE, 0x1017)
    assert "0x1017:00" in str(failure.value)
    device.define_object(0x1017, 0, sim.UNSIGNED16, b"\0\0")
    device.script_silence(0x1017, 0)
    master.sdo_timeout_ms = 30
    with pytest.raises(tarnvik.TimeoutError):
        node.heartbeat(PRODUCER_MS, CONSUMER_MS)
    device.clear_sdo_scripts()
    node.heartbeat(PRODUCER_MS, CONSUMER_MS)  # nothing was left half done


def test_a_data_sheet_s_limit_on_the_producer_time(world):
    sheet = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "datasheets", "zandrel_logger.eds")
    device = sim.add_device_from_file(sim.port_bus(0, 1), 9, sheet, silent_boot=True)
    with tarnvik.Master(0, 1) as master:
        node = master.add_node(9)
        with pytest.raises(tarnvik.NodeAbortedError):
            node.heartbeat(60001, CONSUMER_MS)  # HighLimit 60000
        node.heartbeat(PRODUCER_MS, CONSUMER_MS)
        device.silence_heartbeat()
        lost = master.read_emergency(timeout=5)
        assert lost is not None and (lost.heartbeat_event, lost.node_id, lost.cob_id) == (
            HeartbeatEvent.LOST, 9, 0x89)


def test_heartbeat_on_a_library_without_it(master, node, monkeypatch):
    monkeypatch.delitem(master.library._functions, "DOV_NMTHeartbeat")
    with pytest.raises(tarnvik.UnsupportedError) as failure:
        node.heartbeat(100, 300)
    assert isinstance(failure.value, NotImplementedError)
    assert "DOV_NMTHeartbeat" in str(failure.value) and master.library.path in str(failure.value)
    assert requests() == []


@pytest.mark.parametrize("cob_id, data, event, node_id", [
    (0x85, report(5, 1), HeartbeatEvent.LOST, 5),
    (0x1234567, report(7, 2), HeartbeatEvent.REBOOTED, 7),       # the node id from the report, not the COB-ID
    (0x85, bytes([0x30, 0x81, 0x11, 0x07, 0, 0, 0, 0]), None, 5),  # the master's life-guard record
    (0x85, report(5, 3), None, 5),                                 # no such event
    (0x85, report(5, 1)[:7], None, 5),                             # too short to be a report
    (0x90, bytes([0x30, 0x81, 0x11, 5, 1, 0, 0, 1]), None, 0x10),  # a device's own emergency
    (0x85, bytes([0x10, 0x32, 0x05, 5, 1, 0, 0, 0]), None, 5),
])
def test_heartbeat_reports_are_told_from_other_emergencies(cob_id, data, event, node_id):
    emergency = tarnvik.Emergency(cob_id, data)
    assert (emergency.heartbeat_event, emergency.is_heartbeat_event, emergency.node_id) == (
        event, event is not None, node_id)
    if event is None:
        assert emergency.description == emergency.text and "register" in repr(emergency)

"""The Master's life cycle on the simulated board, its clean-up after
errors, and how failing calls become exceptions with the library's codes."""

import threading

import pytest

import tarnvik
from tarnvik import sim
from conftest import NODE, wait_until


def _board_is_active(board):
    library = tarnvik.default_library()
    pa = (tarnvik.master.c_uint8 * 2)(board, 1)
    return library.function("DOV_SendSYNC")(pa, 0, 0) != 2


def master_runs(board, port):
    library = tarnvik.default_library()
    pa = (tarnvik.master.c_uint8 * 2)(board, port)
    return library.function("DOV_SendSYNC")(pa, 0, 0) == 0


def test_the_context_manager_starts_the_master_and_stops_it_on_exit(world):
    with tarnvik.Master(0, 1, baud="500k", sdo_timeout_ms=200) as master:
        assert master.is_open and master_runs(0, 1)
        assert (master.board, master.port, master.baud_index) == (0, 1, 6)
    assert not master.is_open
    assert not master_runs(0, 1) and not _board_is_active(0)
    assert sim.call_count("CAN_CloseBoard") == 1


def test_an_exception_in_the_block_still_stops_the_master_and_closes_the_board(world, device):
    with pytest.raises(ZeroDivisionError):
        with tarnvik.Master(0, 1) as master:
            master.add_node(NODE)
            1 / 0
    assert not master.is_open and not master_runs(0, 1) and not _board_is_active(0)
    # The port starts afresh: the node is unknown to a new master.
    with tarnvik.Master(0, 1) as again:
        with pytest.raises(tarnvik.TarnvikError) as failure:
            again.node(NODE).sdo.upload(0x1000)
        assert failure.value.code == 55


def test_a_failing_start_leaves_the_board_closed(world):
    sim.fail_next("CAN_Config", 1005)
    with pytest.raises(tarnvik.TarnvikError) as failure:
        with tarnvik.Master(0, 1):
            pytest.fail("the block must not run")
    assert (failure.value.code, failure.value.name) == (1005, "ZANDREL_ERR_BAUD")
    assert "DOV_InitMaster" in str(failure.value)
    assert not _board_is_active(0)
    with tarnvik.Master(0, 1) as master:  # and can be started again
        assert master_runs(0, 1)


def test_a_failing_stop_is_raised_but_the_board_is_closed_all_the_same(world):
    master = tarnvik.Master(0, 1).open()
    sim.fail_next("CAN_Reset", 1004)
    with pytest.raises(tarnvik.TarnvikError) as failure:
        master.close()
    assert failure.value.code == 1004 and "DOV_ShutdownMaster" in str(failure.value)
    assert not master.is_open and not _board_is_active(0)
    master.close()  # closing again does nothing


def test_the_block_s_own_exception_wins_over_a_failing_stop(world):
    with pytest.raises(KeyError) as failure:
        with tarnvik.Master(0, 1):
            sim.fail_next("CAN_Reset", 1004)
            raise KeyError("the block's own")
    if hasattr(failure.value, "add_note"):
        assert any("closing the master also failed" in note for note in failure.value.__notes__)
    assert not _board_is_active(0)


def test_the_board_stays_open_while_another_port_of_it_runs(world):
    first = tarnvik.Master(0, 1).open()
    second = tarnvik.Master(0, 2).open()
    first.close()
    assert master_runs(0, 2) and _board_is_active(0)
    second.close()
    assert not _board_is_active(0)
    assert sim.call_count("CAN_ActiveBoard") == 1 and sim.call_count("CAN_CloseBoard") == 1


def test_one_port_takes_one_master_and_a_closed_master_refuses_calls(world):
    with tarnvik.Master(0, 1) as master:
        with pytest.raises(tarnvik.TarnvikError) as failure:
            tarnvik.Master(0, 1).open()
        assert failure.value.name == "PORT_IN_USE" and failure.value.code is None
    with pytest.raises(tarnvik.TarnvikError) as failure:
        master.sync(0x80, 10)
    assert failure.value.name == "MASTER_CLOSED"


@pytest.mark.parametrize("baud, index", [("10k", 1), ("20K", 2), ("50 kbit/s", 3), ("125k", 4), (250000, 5),
                                         ("500000", 6), ("800k", 7), ("1M", 8), ("1000k", 8)])
def test_bit_rates(baud, index):
    assert tarnvik.Master(0, 1, baud=baud).baud_index == index


@pytest.mark.parametrize("arguments", [dict(baud="2M"), dict(baud=8), dict(board=256), dict(port=-1),
                                       dict(sdo_timeout_ms=70000), dict(acceptance_mask=1 << 32)])
def test_settings_out_of_range_are_refused(arguments):
    with pytest.raises(ValueError):
        tarnvik.Master(**arguments)


def test_the_acceptance_filter_reaches_the_port(world, device):
    # Code 0x700, mask 0xFF: only identifiers 0x700..0x7FF come in. The node
    # answers the guarding request, but its SDO answers are filtered out.
    with tarnvik.Master(0, 1, sdo_timeout_ms=20, acceptance_code=0x700, acceptance_mask=0xFF) as master:
        with pytest.raises(tarnvik.TimeoutError):
            master.add_node(NODE)
        assert master.node(NODE).nmt.state == tarnvik.NmtState.PRE_OPERATIONAL


def test_the_sync_producer(master):
    master.sync(0x80, 5)
    frames = []
    wait_until(lambda: frames.extend(e.frame for e in sim.sent_frames(0, 1)) or len(frames) >= 3)
    master.sync(0x80, 0)
    assert {(frame.cob_id, frame.data, frame.rtr) for frame in frames} == {(0x80, b"", False)}


def test_errors_carry_the_library_s_code_and_name(world, device):
    device_stopped = sim.add_device(sim.port_bus(0, 1), 6, silent_boot=True, time_object=False)
    with tarnvik.Master(0, 1, sdo_timeout_ms=20) as master:
        master.add_node(NODE)
        assert master.add_node(NODE).id == NODE  # known already: no error
        device_stopped.set_state(0x04)
        # Nodes made by hand reach the library's own node check.
        cases = [
            (lambda: tarnvik.Node(master, 9).sdo.upload(0x1000), 55, "DOV_ERR_NODE_UNKNOWN"),
            (lambda: tarnvik.Node(master, 0).sdo.upload(0x1000), 56, "DOV_ERR_NODE_ID"),
            (lambda: tarnvik.Node(master, 200).nmt.state, 56, "DOV_ERR_NODE_ID"),
            (lambda: master.add_node(6), 73, "DOV_ERR_NODE_STOPPED"),
            (lambda: master.node(6).sdo.upload(0x1000), 73, "DOV_ERR_NODE_STOPPED"),
            (lambda: master.add_node(7), 52, "DOV_ERR_NODE_NO_ANSWER"),
            (lambda: master.write_pdo(0x2FF, b"\x01"), 78, "DOV_ERR_PDO_NOT_REGISTERED"),
            (lambda: master.node(NODE).remove_pdo(0x2FF), 78, "DOV_ERR_PDO_NOT_REGISTERED"),
        ]
        for call, code, name in cases:
            with pytest.raises(tarnvik.TarnvikError) as failure:
                call()
            assert (failure.value.code, failure.value.name) == (code, name)
            assert not isinstance(failure.value, (tarnvik.TimeoutError, tarnvik.SdoAbortedError))
        assert sorted(master.nodes) == [NODE, 6]  # 6 stays known though stopped; 7 never came
        sim.fail_next("CAN_SendMsg", 1010)
        with pytest.raises(tarnvik.TarnvikError) as failure:
            master.node(NODE).sdo.upload(0x1000)
        assert (failure.value.code, failure.value.name) == (1010, "ZANDREL_ERR_BAD_FRAME")
        master.remove_node(NODE)
        with pytest.raises(tarnvik.TarnvikError) as failure:
            master.remove_node(NODE)
        assert failure.value.code == 55


def test_only_known_nodes_are_handed_out(master, device):
    node = master.add_node(NODE)
    assert master.node(NODE) is node and master[NODE] is node and NODE in master
    for unknown in (7, NODE + 1):
        with pytest.raises(tarnvik.UnknownNodeError) as failure:
            master.node(unknown)
        assert isinstance(failure.value, KeyError) and failure.value.code == 55
        assert "node %d is not known" % unknown in str(failure.value)
    with pytest.raises(ValueError):
        master.node(0)
    node.nmt.send("RESET COMMUNICATION")  # the library forgets a node it resets
    assert NODE not in master and master.nodes == {}
    with pytest.raises(tarnvik.UnknownNodeError):
        master.node(NODE)


def test_a_new_sdo_time_out_takes_effect_on_the_running_master(master, node, device):
    device.set_reply_delay(sdo_ms=60)
    assert node.sdo.read_u32(0x1000) == 0x000F0191  # 500 ms is plenty
    master.sdo_timeout_ms = 20
    with pytest.raises(tarnvik.TimeoutError):
        node.sdo.read_u32(0x1000)
    assert master.sdo_timeout_ms == 20


@pytest.mark.needs_library
def test_the_library_version():
    assert tarnvik.library_version() == 1.2


def test_connect_and_disconnect_as_a_network_object_has_them(world):
    network = tarnvik.Master(0, 1)
    assert network.connect(bustype="sim", bitrate=500000) is network
    assert network.is_open and network.baud_index == 6 and network.mapping == "sim"
    network.disconnect()
    chosen = tarnvik.Master(0, 1, baud="125k", interface="sim").connect(bustype="socketcan", channel="can0",
                                                                        bitrate=500000)
    assert (chosen.baud_index, chosen.mapping) == (4, "sim")  # the constructor's choice wins
    chosen.disconnect()
    assert not chosen.is_open


def test_waiting_for_a_node_s_heartbeat_and_boot_up(node, device):
    with pytest.raises(tarnvik.TimeoutError, match="node 5 sent no heartbeat"):
        node.nmt.wait_for_heartbeat(timeout=0.05)
    node.sdo.write_u16(0x1017, 0, 10)
    assert node.nmt.wait_for_heartbeat(timeout=5) == "PRE-OPERATIONAL"
    with pytest.raises(tarnvik.TimeoutError, match="boot-up"):
        node.nmt.wait_for_bootup(timeout=0.05)  # heartbeats are no boot-up
    # The device reboots until the waiter, which began at some moment, saw it.
    done = threading.Event()

    def reboot_until_seen():
        while not done.is_set():
            device.reboot()
            done.wait(0.01)

    rebooting = threading.Thread(target=reboot_until_seen)
    rebooting.start()
    try:
        node.nmt.wait_for_bootup(timeout=5)
    finally:
        done.set()
        rebooting.join()

"""Raw frames beside the master's services: send_message puts a frame on the
bus as given; subscribe and frames() see every frame the port receives,
also the ones the master files for itself, without taking them from it."""

import logging
import queue
import threading

import pytest

import tarnvik
from tarnvik import sim
from conftest import NODE, wait_until

BUS = 1  # board 0 port 1


def sent():
    return [entry.frame for entry in sim.sent_frames(0, 1)]


def test_a_frame_goes_out_as_given(master):
    master.send_message(0x123, b"\x11\x22")
    master.send_message(0x1ABCDEF, [1, 2, 3, 4, 5, 6, 7, 8])
    master.send_message(0x10, b"\x01", extended=True)
    master.send_message(0x705, remote=True, dlc=1)
    master.send_message(0x000, bytes([0x01, NODE]))
    assert sent() == [tarnvik.Frame(0x123, b"\x11\x22"), tarnvik.Frame(0x1ABCDEF, bytes(range(1, 9))),
                      tarnvik.Frame(0x10, b"\x01", extended=True), tarnvik.Frame(0x705, rtr=True, dlc=1),
                      tarnvik.Frame(0x000, bytes([0x01, NODE]))]


@pytest.mark.parametrize("arguments, error", [
    ((0x800, b"", False), dict(extended=False)),
    ((0x20000000,), {}),
    ((0x100, bytes(9)), {}),
    ((0x100, b"", True), dict(dlc=9)),
    ((True,), {}),
])
def test_a_frame_no_controller_can_send_is_refused(master, arguments, error):
    with pytest.raises((ValueError, TypeError)):
        master.send_message(*arguments, **error)
    assert sent() == []


def test_subscribers_see_what_the_master_files_and_what_it_drops(master, node, device):
    seen = queue.Queue()
    master.subscribe(0x580 + NODE, lambda cob_id, data, timestamp: seen.put((cob_id, bytes(data))))
    master.subscribe(0x123, lambda cob_id, data, timestamp: seen.put((cob_id, bytes(data), timestamp > 0)))
    # The SDO answer goes to the master's own transfer and to the subscriber.
    assert node.sdo.read_u32(0x1000) == 0x000F0191
    assert seen.get(timeout=5) == (0x585, bytes([0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x0F, 0x00]))
    sim.bus_transmit(BUS, tarnvik.Frame(0x123, b"\xAB"))  # no service of the master wants it
    assert seen.get(timeout=5) == (0x123, b"\xAB", True)
    master.unsubscribe(0x123)
    sim.bus_transmit(BUS, tarnvik.Frame(0x123, b"\xCD"))
    sim.bus_transmit(BUS, tarnvik.Frame(0x585, b"\x80\x00\x20\x00\x00\x00\x02\x06"))
    assert seen.get(timeout=5) == (0x585, b"\x80\x00\x20\x00\x00\x00\x02\x06")  # 0x123 no more
    assert seen.empty() and master.frames_lost == 0


def test_frames_iterate_from_the_moment_they_are_asked_for(master, device):
    sim.bus_transmit(BUS, tarnvik.Frame(0x181, b"\x00"))  # before: not seen
    sim.bus_transmit(BUS, tarnvik.Frame(0x000, b"\x01\x00"))  # the master queues it: both were taken then
    wait_until(lambda: master.pdo_frames_waiting == 1)
    with master.frames(0x181, 0x182, timeout=0.5) as frames:
        for number in range(3):
            sim.bus_transmit(BUS, tarnvik.Frame(0x181 + number % 2, bytes([number])))
        sim.bus_transmit(BUS, tarnvik.Frame(0x183, b"\x09"))
        assert [(frame.cob_id, frame.data) for frame in frames] == [(0x181, b"\x00"), (0x182, b"\x01"),
                                                                    (0x181, b"\x02")]


def test_closing_the_master_ends_a_waiting_iterator(world, device):
    master = tarnvik.Master(0, 1).open()
    frames = master.frames()
    taken = []
    reader = threading.Thread(target=lambda: taken.extend(frames))  # no time-out: until closed
    reader.start()
    sim.bus_transmit(BUS, tarnvik.Frame(0x700 + NODE, b"\x05"))
    master.close()
    reader.join()
    assert [frame.cob_id for frame in taken] in ([0x705], [])
    with pytest.raises(tarnvik.TarnvikError):
        master.frames()


def test_a_failing_callback_is_logged_and_the_others_go_on(master, caplog):
    seen = queue.Queue()
    master.subscribe(0x181, lambda *frame: 1 / 0)
    master.subscribe(0x181, lambda cob_id, data, timestamp: seen.put(data))
    with caplog.at_level(logging.ERROR, logger="tarnvik"):
        sim.bus_transmit(BUS, tarnvik.Frame(0x181, b"\x01"))
        sim.bus_transmit(BUS, tarnvik.Frame(0x181, b"\x02"))
        assert (seen.get(timeout=5), seen.get(timeout=5)) == (b"\x01", b"\x02")
    assert "ZeroDivisionError" in caplog.text

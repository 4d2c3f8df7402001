"""SDO transfers through the package against a simulated device: the
frames on the wire, whole objects of every size both ways, typed entries,
aborts, time-outs and misbehaving servers."""

import builtins
import struct

import pytest

import tarnvik
from tarnvik import sim
from conftest import NODE, pattern, requests, sdo_request

ABORT_FRAME = bytes([0x80, 0, 0, 0, 0, 0, 0, 0x08])


def test_expedited_upload_sends_the_four_byte_request(node):
    assert node.sdo.read_u32(0x1000, 0) == 0x000F0191
    assert requests() == [sdo_request(0x40, 0x00, 0x10, 0x00)]


def test_segmented_transfers_frame_by_frame(node, device):
    node.sdo.download(0x2000, 0, bytes(range(1, 11)))
    assert requests() == [
        bytes([0x21, 0x00, 0x20, 0x00, 10, 0, 0, 0]),
        bytes([0x00, 1, 2, 3, 4, 5, 6, 7]),
        bytes([0x19, 8, 9, 10, 0, 0, 0, 0]),  # toggle 1, 4 bytes unused, last
    ]
    assert device.read_object(0x2000, 0) == bytes(range(1, 11))
    assert node.sdo.upload(0x2000, 0) == bytes(range(1, 11))
    assert requests() == [sdo_request(0x40, 0x00, 0x20, 0x00), sdo_request(0x60), sdo_request(0x70)]


def test_block_transfers_frame_by_frame(node, device):
    node.sdo.download(0x2000, 0, bytes(range(1, 15)), block=True)
    assert requests() == [
        bytes([0xC2, 0x00, 0x20, 0x00, 14, 0, 0, 0]),
        bytes([0x01, 1, 2, 3, 4, 5, 6, 7]),
        bytes([0x82, 8, 9, 10, 11, 12, 13, 14]),
        sdo_request(0xC1),  # 14 bytes: the last segment is full
    ]
    assert node.sdo.upload(0x2000, 0, block=True) == bytes(range(1, 15))
    assert requests() == [sdo_request(0xA0, 0x00, 0x20, 0x00, 0x7F), sdo_request(0xA3), sdo_request(0xA2, 0x02, 0x7F),
                          sdo_request(0xA1)]


@pytest.mark.parametrize("block", [False, True], ids=["segmented", "block"])
@pytest.mark.parametrize("size", [1, 3, 4, 5, 7, 8, 14, 455, 888, 889, 890, 1000, 1778, 4096])
def test_whole_objects_of_every_size_both_ways(node, device, size, block):
    data = pattern(size, seed=size)
    node.sdo.download(0x2000, 0, data, block=block)
    assert device.read_object(0x2000, 0) == data
    assert node.sdo.upload(0x2000, 0, block=block) == data


def test_a_download_of_nothing_is_refused_with_code_98(node):
    with pytest.raises(tarnvik.TarnvikError) as failure:
        node.sdo.download(0x2000, 0, b"")
    assert (failure.value.code, failure.value.name) == (98, "DOV_ERR_NOTHING_TO_SEND")
    assert requests() == []


@pytest.mark.parametrize("call, index, sub, abort_code, text", [
    (lambda sdo: sdo.upload(0x3000, 0), 0x3000, 0, 0x06020000, "Object does not exist in the object dictionary"),
    (lambda sdo: sdo.upload(0x1018, 9), 0x1018, 9, 0x06090011, "Sub-index does not exist"),
    (lambda sdo: sdo.write_u32(0x1000, 0, 1), 0x1000, 0, 0x06010002, "Attempt to write a read only object"),
    (lambda sdo: sdo.download(0x1008, 0, b"a longer name"), 0x1008, 0, 0x06010002,
     "Attempt to write a read only object"),
    (lambda sdo: sdo.upload(0x3000, 1, block=True), 0x3000, 1, 0x06020000,
     "Object does not exist in the object dictionary"),
])
def test_aborts_raise_with_the_code_and_its_text(node, call, index, sub, abort_code, text):
    with pytest.raises(tarnvik.SdoAbortedError) as failure:
        call(node.sdo)
    error = failure.value
    assert (error.abort_code, error.text, error.node_id, error.index, error.subindex) == (
        abort_code, text, NODE, index, sub)
    assert error.code is None and isinstance(error, tarnvik.TarnvikError)
    assert "0x%08X" % abort_code in str(error) and text in str(error)
    assert repr(error) == "SdoAbortedError(0x%08X %r, node 5, 0x%04X:%02X)" % (abort_code, text, index, sub)
    assert ABORT_FRAME not in requests()  # the node ended the transfer itself


def test_a_silent_node_times_out_and_is_told_the_transfer_is_over(master, node, device):
    master.sdo_timeout_ms = 30
    device.set_misbehaviour(device.MUTE_SDO)
    with pytest.raises(tarnvik.TimeoutError) as failure:
        node.sdo.upload(0x2000, 0)
    error = failure.value
    assert error.code == 100 and isinstance(error, builtins.TimeoutError)
    assert (error.node_id, error.index, error.subindex, error.function) == (NODE, 0x2000, 0, "DOV_SDOReadData")
    assert str(error) == "DOV_SDOReadData, node 5, 0x2000:00: no answer in time (100 DOV_ERR_TIMEOUT)"
    assert repr(error) == "TimeoutError(100 DOV_ERR_TIMEOUT: %r)" % "DOV_SDOReadData, node 5, 0x2000:00: no answer in time"
    assert requests() == [sdo_request(0x40, 0x00, 0x20, 0x00), ABORT_FRAME]


def test_a_segmented_answer_without_size_is_a_protocol_error_and_ends_the_transfer(node, device):
    device.script_frame(0x2000, 0, [0x40, 0x00, 0x20, 0x00, 0, 0, 0, 0], times=1)
    with pytest.raises(tarnvik.SdoProtocolError) as failure:
        node.sdo.upload(0x2000, 0)
    assert "0x40" in str(failure.value)
    assert requests() == [sdo_request(0x40, 0x00, 0x20, 0x00), ABORT_FRAME]


def test_a_block_upload_without_size_is_read_segmented_instead(node, device):
    device.write_object(0x2000, 0, pattern(20))
    device.script_frame(0x2000, 0, [0xC0, 0x00, 0x20, 0x00, 0, 0, 0, 0], times=1)
    assert node.sdo.upload(0x2000, 0, block=True) == pattern(20)
    sent = requests()
    assert sent[:3] == [sdo_request(0xA0, 0x00, 0x20, 0x00, 0x7F), ABORT_FRAME, sdo_request(0x40, 0x00, 0x20, 0x00)]


def test_a_small_granted_block_size_takes_more_sub_blocks(node, device):
    device.set_misbehaviour(sim.Device.BLOCK_SMALL_SIZE, block_size=3)
    data = pattern(3000, seed=9)
    node.sdo.download(0x2000, 0, data, block=True)
    assert device.read_object(0x2000, 0) == data


def test_block_downloads_resume_after_the_segments_the_server_acknowledged(node, device):
    # This server always keeps 5 segments fewer than it got: each sub-block
    # starts again after what it acknowledged, until a sub-block of fewer than
    # 5 segments moves nothing at all, and the download is given up.
    device.set_misbehaviour(sim.Device.BLOCK_ACK_SHORT, ack_short_by=5)
    data = pattern(3000, seed=9)
    with pytest.raises(tarnvik.TarnvikError) as failure:
        node.sdo.download(0x2000, 0, data, block=True)
    assert failure.value.code == 95
    sent = requests()
    starts = [i for i, frame in enumerate(sent) if frame[0] == 0x01]
    assert sent[starts[1]][1:] == data[122 * 7:123 * 7]
    assert sent[starts[2]][1:] == data[244 * 7:245 * 7]
    assert sent[-1] == ABORT_FRAME


def test_a_block_upload_with_a_lost_segment_is_complete(node, device):
    device.set_misbehaviour(sim.Device.BLOCK_DROP_SEGMENT, drop_segment=40)
    assert node.sdo.upload(0x2000, 0, block=True) == bytes(i % 251 for i in range(4096))


def test_a_server_abort_inside_a_block_upload_raises_the_abort_with_its_code(node, device):
    device.set_misbehaviour(sim.Device.BLOCK_ABORT_MID, abort_after_segments=20, abort_code=0x06060000)
    with pytest.raises(tarnvik.SdoAbortedError) as failure:
        node.sdo.upload(0x2000, 0, block=True)
    assert (failure.value.abort_code, failure.value.index, failure.value.subindex) == (0x06060000, 0x2000, 0)


def test_a_server_abort_inside_a_block_download_raises_the_block_code(node, device):
    # DOV_SDOWriteBlock hands back no record: the abort frame's code is not
    # the caller's to see.
    device.set_misbehaviour(sim.Device.BLOCK_ABORT_MID, abort_after_segments=20, abort_code=0x06060000)
    with pytest.raises(tarnvik.TarnvikError) as failure:
        node.sdo.download(0x2000, 0, pattern(2000), block=True)
    assert (failure.value.code, failure.value.name) == (97, "DOV_ERR_BLOCK_DOWNLOAD")


TYPED = [
    # writer, reader, CiA 301 type, value, bytes on the device
    ("u8", sim.UNSIGNED8, 0xA5, b"\xA5"),
    ("i8", sim.INTEGER8, -2, b"\xFE"),
    ("u16", sim.UNSIGNED16, 0xBEEF, b"\xEF\xBE"),
    ("i16", sim.INTEGER16, -300, struct.pack("<h", -300)),
    ("u32", sim.UNSIGNED32, 0xDEADBEEF, b"\xEF\xBE\xAD\xDE"),
    ("i32", sim.INTEGER32, -70000, struct.pack("<i", -70000)),
    ("u64", sim.UNSIGNED64, 0x0102030405060708, bytes(range(8, 0, -1))),
    ("i64", sim.INTEGER64, -(2 ** 40), struct.pack("<q", -(2 ** 40))),
    ("f32", sim.REAL32, 1.5, struct.pack("<f", 1.5)),
]


@pytest.mark.parametrize("kind, data_type, value, stored", TYPED, ids=[row[0] for row in TYPED])
def test_typed_entries_are_written_and_read_little_endian(node, device, kind, data_type, value, stored):
    device.define_object(0x2100, 1, data_type, bytes(len(stored)))
    getattr(node.sdo, "write_" + kind)(0x2100, 1, value)
    assert device.read_object(0x2100, 1) == stored
    assert getattr(node.sdo, "read_" + kind)(0x2100, 1) == value


def test_strings_are_read_and_written_as_text(node, device):
    assert node.sdo.read_str(0x1008) == device.read_object(0x1008, 0).decode()
    device.define_object(0x2101, 0, sim.VISIBLE_STRING, b"", capacity=64)
    node.sdo.write_str(0x2101, 0, "Prüfstand 7")
    assert device.read_object(0x2101, 0) == "Prüfstand 7".encode("latin-1")
    assert node.sdo.read_str(0x2101, 0) == "Prüfstand 7"
    assert node.sdo.read_str(0x2101, 0, block=True) == "Prüfstand 7"


@pytest.mark.parametrize("call", [
    lambda sdo: sdo.write_u8(0x2100, 1, 256),
    lambda sdo: sdo.write_i16(0x2100, 1, 40000),
    lambda sdo: sdo.write_u32(0x2100, 1, -1),
    lambda sdo: sdo.upload(0x10000, 0),
    lambda sdo: sdo.upload(0x2000, 256),
])
def test_values_out_of_range_are_refused_before_anything_is_sent(node, call):
    with pytest.raises(ValueError):
        call(node.sdo)
    assert requests() == []


@pytest.mark.parametrize("kind, data_type, stored, message", [
    ("u16", sim.UNSIGNED32, b"\x91\x01\x0F\x00", "the object holds 4 bytes, u16 has 2"),
    ("u8", sim.UNSIGNED16, b"\x01\x02", "the object holds 2 bytes, u8 has 1"),
    ("f32", sim.UNSIGNED16, b"\x01\x02", "the object holds 2 bytes, f32 has 4"),
    ("u32", sim.UNSIGNED8, b"\x01", "the object holds 1 byte, u32 has 4"),
    ("i64", sim.UNSIGNED32, b"\x01\x02\x03\x04", "the object holds 4 bytes, i64 has 8"),
])
def test_a_typed_read_of_an_object_of_another_size_raises(node, device, kind, data_type, stored, message):
    device.define_object(0x2100, 1, data_type, stored)
    with pytest.raises(tarnvik.SizeMismatchError) as failure:
        getattr(node.sdo, "read_" + kind)(0x2100, 1)
    error = failure.value
    assert str(error) == "node 5, 0x2100:01: " + message
    assert (error.node_id, error.index, error.subindex, error.size) == (NODE, 0x2100, 1, len(stored))
    assert isinstance(error, ValueError)


def test_an_expedited_answer_without_size_is_read_as_the_type_when_the_rest_is_0(node, device):
    # Such an answer carries 4 bytes whatever the entry holds: the value is
    # the entry's only when the bytes beyond the type are 0.
    device.script_frame(0x2100, 1, [0x42, 0x00, 0x21, 0x01, 0x34, 0x12, 0x00, 0x00], times=1)
    with pytest.warns(tarnvik.SdoWarning, match="gives no size"):
        assert node.sdo.read_u16(0x2100, 1) == 0x1234
    device.script_frame(0x2100, 1, [0x42, 0x00, 0x21, 0x01, 0x91, 0x01, 0x0F, 0x00], times=1)
    with pytest.raises(tarnvik.SizeMismatchError, match="the object holds 4 bytes, u16 has 2"):
        node.sdo.read_u16(0x2100, 1)


def test_the_client_abort(node):
    node.sdo.abort()
    assert requests() == [ABORT_FRAME]


@pytest.mark.xfail(strict=True, reason="the library's SDO wait starts at its response ring's read position, so a "
                                       "late answer to a timed-out request passes for the answer to the next "
                                       "request for the same entry")
def test_a_late_answer_to_a_timed_out_read_is_not_taken_for_the_next_one(master, node, device):
    master.sdo_timeout_ms = 30
    device.set_reply_delay(sdo_ms=100)
    with sim.BusMonitor(sim.port_bus(0, 1)) as monitor:
        with pytest.raises(tarnvik.TimeoutError):
            node.sdo.read_u8(0x6200, 1)
        late = monitor.wait_for(lambda frame: frame.cob_id == 0x580 + NODE and frame.data[:4] == b"\x4F\x00\x62\x01")
    assert late is not None  # the old value, 0
    device.set_reply_delay(sdo_ms=0)
    device.write_object(0x6200, 1, b"\x55")
    assert node.sdo.read_u8(0x6200, 1) == 0x55

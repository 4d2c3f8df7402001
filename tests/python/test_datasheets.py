"""Simulated devices from EDS and DCF files: the shipped data sheets read
back through the master, entry by entry, against the values the files give;
a refused file's message as the reader wrote it."""

import os
import re
import struct

import pytest

import tarnvik
from tarnvik import sim

DATASHEETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "datasheets")
SHEETS = ["zandrel_io401.eds", "zandrel_logger.eds"]

# The file's own meaning of its entries, read here independently of the
# driver's reader: (bytes, signed) of the integer types, struct formats of
# the real ones.
INTEGERS = {0x01: (1, False), 0x02: (1, True), 0x03: (2, True), 0x04: (4, True), 0x05: (1, False),
            0x06: (2, False), 0x07: (4, False), 0x10: (3, True), 0x12: (5, True), 0x13: (6, True),
            0x14: (7, True), 0x15: (8, True), 0x16: (3, False), 0x18: (5, False), 0x19: (6, False),
            0x1A: (7, False), 0x1B: (8, False)}
REALS = {0x08: "<f", 0x11: "<d"}


def sections(path):
    found, current = {}, None
    with open(path, encoding="latin-1") as sheet:
        for line in sheet.read().splitlines():
            line = line.strip()
            if line.startswith("["):
                current = found.setdefault(line[1:line.index("]")].upper(), {})
            elif "=" in line and current is not None and not line.startswith(";"):
                key, value = line.split("=", 1)
                current[key.strip().lower()] = value.strip()
    return found


def value_bytes(data_type, text, node_id):
    if data_type in INTEGERS:
        size, signed = INTEGERS[data_type]
        terms = [term.strip() for term in text.split("+")] if text else ["0"]
        number = sum(node_id if term.upper() == "$NODEID" else int(term, 0) for term in terms)
        return number.to_bytes(size, "little", signed=signed)
    if data_type in REALS:
        return struct.pack(REALS[data_type], float(text or 0))
    if data_type == 0x09:
        return text.encode("latin-1")
    if data_type == 0x0B:
        return text.encode("utf-16-le")
    return bytes.fromhex(re.sub(r"\s", "", text))  # OCTET_STRING, DOMAIN


def expected_entries(path, node_id):
    """(index, sub, access, value) of every entry the file describes."""
    sheet = sections(path)
    indexes = [int(value, 0) for name in ("MANDATORYOBJECTS", "OPTIONALOBJECTS", "MANUFACTUREROBJECTS")
               for key, value in sheet.get(name, {}).items() if key != "supportedobjects"]
    entries = []

    def entry(index, sub, section):
        text = section.get("parametervalue", section.get("defaultvalue", ""))
        entries.append((index, sub, section["accesstype"].lower(),
                        value_bytes(int(section["datatype"], 0), text, node_id)))

    for index in indexes:
        name = "%04X" % index
        section = sheet[name]
        compact = int(section.get("compactsubobj", "0"), 0)
        subs = sorted((int(match.group(1), 16), key) for key in sheet
                      for match in [re.fullmatch(name + r"SUB([0-9A-F]+)", key)] if match)
        if compact:
            entries.append((index, 0, "ro", bytes([compact])))
            for sub in range(1, compact + 1):
                entry(index, sub, section)
        elif subs:
            for sub, key in subs:
                entry(index, sub, sheet[key])
        else:
            entry(index, 0, section)
    return entries


def refusal(index, sub, access):
    """The abort a read of the entry meets: write-only entries, and the
    error history (0x1003) beyond the errors recorded, none so far."""
    if access == "wo":
        return 0x06010001
    if index == 0x1003 and sub > 0:
        return 0x08000024
    return None


@pytest.mark.parametrize("sheet", SHEETS)
def test_a_shipped_data_sheet_reads_back_through_the_master_as_the_file_says(world, sheet):
    path = os.path.join(DATASHEETS, sheet)
    device = sim.add_device_from_file(sim.port_bus(0, 1), 9, path, silent_boot=True)
    assert (device.node_id, device.state) == (9, 0x7F)
    entries = expected_entries(path, 9)
    assert len(entries) > 40
    with tarnvik.Master(0, 1) as master:
        node = master.add_node(9)
        for index, sub, access, value in entries:
            where = "0x%04X:%02X" % (index, sub)
            abort_code = refusal(index, sub, access)
            if abort_code:
                with pytest.raises(tarnvik.SdoAbortedError) as failure:
                    node.sdo.upload(index, sub)
                assert (where, failure.value.abort_code) == (where, abort_code)
            else:
                assert (where, node.sdo.upload(index, sub)) == (where, value)
    # A few values known by heart, that the reading above must not get wrong alike.
    if sheet == "zandrel_logger.eds":
        assert device.read_object(0x1018, 4) == (0x4C000009).to_bytes(4, "little")
        assert device.read_object(0x2402, 0) == "Hall 3".encode("utf-16-le")
    else:
        assert device.read_object(0x1000, 0) == (0x000F0191).to_bytes(4, "little")


def test_a_data_sheet_s_limits_and_access_hold_for_sdo_writes(world):
    path = os.path.join(DATASHEETS, "zandrel_logger.eds")
    sim.add_device_from_file(sim.port_bus(0, 1), 9, path, silent_boot=True)
    with tarnvik.Master(0, 1) as master:
        node = master.add_node(9)
        node.sdo.write_i16(0x2000, 4, 2000)  # HighLimit 2000
        assert node.sdo.read_i16(0x2000, 4) == 2000
        for value, abort_code in ((2001, 0x06090031), (-2001, 0x06090032)):
            with pytest.raises(tarnvik.SdoAbortedError) as failure:
                node.sdo.write_i16(0x2000, 4, value)
            assert failure.value.abort_code == abort_code
        with pytest.raises(tarnvik.SdoAbortedError) as failure:
            node.sdo.write_u32(0x1000, 0, 1)
        assert failure.value.abort_code == 0x06010002  # ro
        node.sdo.write_str(0x2000, 5, "bench 4")
        assert node.sdo.read_str(0x2000, 5) == "bench 4"


BROKEN = "[OptionalObjects]\nSupportedObjects=1\n1=0x2000\n[2000]\nParameterName=x\nDataType=0x0099\nAccessType=rw\n"
DCF = ("[DeviceComissioning]\nNodeID=0x33\n[OptionalObjects]\nSupportedObjects=1\n1=0x2000\n"
       "[2000]\nParameterName=x\nDataType=7\nAccessType=rw\nDefaultValue=$NODEID+0x100\n")


def test_a_refused_data_sheet_raises_with_the_reader_s_text(world, tmp_path):
    broken = tmp_path / "broken.eds"
    broken.write_text(BROKEN)
    with pytest.raises(tarnvik.DataSheetError) as failure:
        sim.add_device_from_file(3, 5, broken)
    error = failure.value
    problem = "DataType 0x0099 is not a basic data type (BOOLEAN 0x0001 .. UNSIGNED64 0x001B)"
    assert error.text == "%s:6: %s" % (broken, problem) == str(error)
    assert (error.path, error.line, error.problem) == (str(broken), 6, problem)
    assert isinstance(error, tarnvik.SimulationError) and error.code is None

    missing = str(tmp_path / "missing.eds")
    cases = [
        (3, 5, missing, missing + ": cannot be opened: No such file or directory", None),
        (3, 0, os.path.join(DATASHEETS, "zandrel_io401.eds"),
         os.path.join(DATASHEETS, "zandrel_io401.eds") + ": node id 0 needs a NodeID in [DeviceComissioning]", None),
        (65, 5, broken, "bus 65 is outside 1..64", None),
        (3, 128, broken, "node id 128 is outside 1..127", None),
    ]
    for bus, node_id, path, text, line in cases:
        with pytest.raises(tarnvik.DataSheetError) as failure:
            sim.add_device_from_file(bus, node_id, path)
        assert (failure.value.text, failure.value.line) == (text, line)
    with pytest.raises(TypeError):
        sim.add_device_from_file(3, 5, broken, device_name="no such option for a file")


def test_a_dcf_gives_the_node_id_when_none_is_asked_for(world, tmp_path):
    dcf = tmp_path / "node.dcf"
    dcf.write_text(DCF)
    with sim.BusMonitor(sim.port_bus(0, 1)) as monitor:
        device = sim.add_device_from_file(sim.port_bus(0, 1), None, dcf)
        assert device.node_id == 0x33
        boot = monitor.wait_for(0x733)
    assert boot is not None and boot.frame.data == b"\x00"
    with tarnvik.Master(0, 1) as master:
        assert master.add_node(0x33).sdo.read_u32(0x2000) == 0x133

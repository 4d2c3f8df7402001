"""Data sheets read through the project's reader (tarnvik.data_sheet over
libTarnvikSheet): objects and entries by name and number, values for a node,
warnings of a file that loads, every error of one that does not, the value
coding, and the same values the simulated device from the file holds."""

import os

import pytest

import tarnvik
from tarnvik import data_sheet, sim

DATASHEETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "datasheets")

# Inconsistent but clear: the SupportedObjects counts are off, a sub-object
# is a DOMAIN, a number carries a comment.
SHEET = "\n".join([
    "[FileInfo]", "FileName=drive.eds",                                            # 1-2
    "[DeviceInfo]", "VendorNumber=0x5A44", "ProductNumber=",                      # 3-5
    "[Comments]", "Lines=2", "Line1=A drive", "Line2=for tests",                  # 6-9
    "[DummyUsage]", "Dummy0007=1",                                                # 10-11
    "[MandatoryObjects]", "SupportedObjects=1", "1=0x1000", "2=0x1018",           # 12-15
    "[1000]", "ParameterName=Device type", "DataType=0x0007", "AccessType=ro",     # 16-19
    "DefaultValue=0x000F0191 ; I/O", "",                                           # 20-21
    "[1018]", "ParameterName=Identity object", "ObjectType=0x9", "SubNumber=3",   # 22-25
    "[1018sub0]", "ParameterName=Highest sub-index supported", "DataType=5", "AccessType=ro", "DefaultValue=2",
    "[1018sub1]", "ParameterName=Vendor-ID", "DataType=7", "AccessType=rw", "DefaultValue=$NODEID+0x100",
    "LowLimit=0x100", "HighLimit=0x200", "PDOMapping=1", "Factor=0.5",
    "[1018sub2]", "ParameterName=Blob", "ObjectType=0x2", "AccessType=rw", "DefaultValue=CAFE",
    "[1008]", "ParameterName=Device name", "DataType=9", "AccessType=const", "DefaultValue=Drive 7",
    "[2001]", "ParameterName=Gain", "DataType=8", "AccessType=rw", "DefaultValue=-2.5",
    "[2002]", "ParameterName=Site", "DataType=0x0B", "AccessType=rw", "DefaultValue=Halle",
    "[OptionalObjects]", "SupportedObjects=1", "1=0x2001", "2=0x2002", "3=0x1008",
    "",
])


@pytest.fixture
def sheet():
    return data_sheet.read_text(SHEET, "drive.eds", node_id=5)


def test_objects_and_entries_by_name_and_number(sheet):
    assert [o.index for o in sheet] == [0x1000, 0x1018, 0x1008, 0x2001, 0x2002]
    identity = sheet["Identity object"]
    assert identity is sheet[0x1018] and (identity.object_type, len(identity)) == ("RECORD", 3)
    assert identity.list == "MandatoryObjects" and identity.listed
    vendor = identity["Vendor-ID"]
    assert vendor is identity[1] is sheet["0x1018sub1"] is sheet["  vendor-id "] is sheet["0x1018.1"]
    assert (vendor.index, vendor.sub, vendor.data_type, vendor.type_name, vendor.kind, vendor.size) == (
        0x1018, 1, 7, "UNSIGNED32", "unsigned", 4)
    assert (vendor.access, vendor.readable, vendor.writable, vendor.pdo_mapping) == ("rw", True, True, True)
    assert (vendor.default_text, vendor.low_limit_text, vendor.high_limit_text) == ("$NODEID+0x100", "0x100", "0x200")
    assert vendor.keys == {"Factor": "0.5"} and vendor.factor == 0.5
    device_type = sheet[0x1000][0]
    assert device_type.default() == 0x000F0191 and device_type.factor is None
    assert sheet["Device type"] is device_type  # a VAR named: its one entry
    assert 0x1018 in sheet and "Vendor-ID" in sheet and 0x6000 not in sheet and "Bogus" not in sheet
    with pytest.raises(KeyError, match='nothing is named "Bogus" in drive.eds'):
        sheet["Bogus"]
    with pytest.raises(KeyError, match="no object 0x6000"):
        sheet[0x6000]
    with pytest.raises(KeyError):
        identity[9]
    assert sheet.get(0x6000) is None


def test_values_for_the_node_in_their_python_types(sheet):
    vendor = sheet[0x1018][1]
    assert vendor.default() == 0x105 and vendor.default(node_id=7) == 0x107
    assert vendor.default_bytes() == bytes([0x05, 0x01, 0, 0])
    assert (vendor.low_limit, vendor.high_limit) == (0x100, 0x200)
    assert vendor.value() is None and vendor.initial() == 0x105
    blob = sheet[0x1018][2]
    assert (blob.type_name, blob.kind, blob.default()) == ("DOMAIN", "domain", b"\xca\xfe")
    assert sheet["Device name"].default() == "Drive 7"
    assert sheet["Gain"].default() == -2.5
    assert sheet["Site"].default() == "Halle"
    assert sheet[0x1008].list == "OptionalObjects"
    unbound = data_sheet.read_text(SHEET, "drive.eds")
    assert unbound.node_id is None
    with pytest.raises(ValueError, match=r"adds \$NODEID: give a node id"):
        unbound[0x1018][1].default()
    assert unbound[0x1018][1].default(node_id=1) == 0x101


def test_warnings_and_information_of_a_file_that_loads(sheet):
    assert [str(w) for w in sheet.warnings] == [
        "drive.eds:13: [MandatoryObjects]: entry 2 beyond SupportedObjects=1 (2 entries); the entries present are taken",
        "drive.eds:61: [OptionalObjects]: entry 3 beyond SupportedObjects=1 (3 entries); the entries present are taken",
        "drive.eds: mandatory object 0x1001 is not described"]
    assert (sheet.warnings[0].file, sheet.warnings[0].line) == ("drive.eds", 13)
    assert sheet.info("fileinfo", "FILENAME") == "drive.eds" and sheet.info("FileInfo", "Other") is None
    assert sheet.info_number("DeviceInfo", "VendorNumber") == 0x5A44
    assert sheet.info_number("DeviceInfo", "ProductNumber") is None  # empty: absent
    assert sheet.comments == ["A drive", "for tests"]
    assert sheet.dummy_usage(7) and not sheet.dummy_usage(5)


def test_a_file_that_cannot_be_read_gives_every_error(tmp_path):
    broken = tmp_path / "broken.eds"
    broken.write_bytes(b"[OptionalObjects]\nSupportedObjects=2\n1=0x2000\n2=0x2001\n"
                       b"[2000]\nParameterName=A\nDataType=0x0099\nAccessType=rw\n"
                       b"[2001]\nParameterName=B\nDataType=5\nAccessType=rw\nDefaultValue=300\n")
    with pytest.raises(data_sheet.DataSheetReadError) as failure:
        data_sheet.read(broken)
    error = failure.value
    assert isinstance(error, tarnvik.DataSheetError)
    assert [str(e) for e in error.errors] == [
        "%s:7: DataType 0x0099 is not a basic data type (BOOLEAN 0x0001 .. UNSIGNED64 0x001B)" % broken,
        "%s:13: DefaultValue: 300 does not fit UNSIGNED8 (0..255)" % broken]
    assert (error.path, error.line) == (str(broken), 7)
    assert str(error).endswith("(and 1 more errors)")
    assert len(error.warnings) == 5
    with pytest.raises(data_sheet.DataSheetReadError, match="cannot be opened"):
        data_sheet.read(tmp_path / "missing.eds")
    with pytest.raises(ValueError):
        data_sheet.read_text(SHEET, node_id=128)


def test_windows_1252_text_is_served_as_unicode():
    text = (b"[OptionalObjects]\nSupportedObjects=1\n1=0x2000\n"
            b"[2000]\nParameterName=Temp\xe9rature\nDataType=0x0B\nAccessType=ro\nDefaultValue=\x80 5\n")
    sheet = data_sheet.read_text(text, "latin.eds")
    entry = sheet[0x2000][0]
    assert (entry.name, entry.default()) == ("Temp\u00e9rature", "\u20ac 5")
    assert sheet["température"] is entry
    assert str(sheet.warnings[0]) == "latin.eds:5: not UTF-8 text (byte 0xE9); the file is read as Windows-1252"


def test_values_are_coded_for_the_entry_s_type(sheet):
    vendor, gain, name = sheet[0x1018][1], sheet["Gain"], sheet["Device name"]
    assert vendor.encode(0x180) == bytes([0x80, 0x01, 0, 0])
    assert vendor.encode("$NODEID+0x180") == bytes([0x85, 0x01, 0, 0])
    assert vendor.encode("$NODEID+0x180", node_id=1) == bytes([0x81, 0x01, 0, 0])
    assert gain.encode(1.5) == bytes([0, 0, 0xC0, 0x3F]) and gain.decode(gain.encode(-0.25)) == -0.25
    assert name.encode("abc") == b"abc" and name.encode("") == b""
    assert sheet[0x1018][2].encode(b"\x01\x02") == b"\x01\x02" and sheet[0x1018][2].encode("0A0B") == b"\n\x0b"
    with pytest.raises(ValueError, match="bad value for UNSIGNED32 -1: -1 does not fit UNSIGNED32"):
        vendor.encode(-1)
    assert vendor.within_limits(vendor.encode(0x150))
    assert not vendor.within_limits(vendor.encode(0x201)) and not vendor.within_limits(vendor.encode(0xFF))
    assert gain.within_limits(gain.encode(1e30))  # no limits


@pytest.mark.needs_library
def test_the_reader_is_the_simulated_device_s(world):
    """Every entry the reader gives for a shipped sheet is what the device
    simulated from the same file holds."""
    path = os.path.join(DATASHEETS, "zandrel_logger.dcf")
    sheet = data_sheet.read(path)
    assert sheet.node_id == sheet.file_node_id == 5
    device = sim.add_device_from_file(sim.port_bus(0, 1), 0, path, silent_boot=True)
    assert device.node_id == 5
    compared = 0
    for obj in sheet:
        for entry in obj:
            if not entry.readable or (entry.index == 0x1003 and entry.sub):
                continue
            assert (hex(entry.index), entry.sub, device.read_object(entry.index, entry.sub)) == (
                hex(entry.index), entry.sub, entry.initial_bytes())
            compared += 1
    assert compared > 40


def test_a_missing_reader_library_names_where_it_looked(monkeypatch, tmp_path):
    monkeypatch.setattr(data_sheet, "_library", None)
    monkeypatch.setenv("TARNVIK_LIBRARY", str(tmp_path))
    with pytest.raises(tarnvik.LibraryNotFoundError, match="the data sheet reader .* was not found; looked: beside"):
        data_sheet.read_text(SHEET)

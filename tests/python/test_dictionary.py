"""The object dictionary by name: a node added with its data sheet, entries
read and written by name or index in the sheet's types, factors, value
descriptions, limits refused before anything is sent; PDOs mapped by name
and decoded in the sheet's types."""

import struct

import pytest

import tarnvik
from tarnvik import sim
from conftest import NODE, requests

SHEET = """
[FileInfo]
FileName=bench.eds
EDSVersion=4.0

[DeviceInfo]
VendorName=Tarnvik tests
NrOfRXPDO=0
NrOfTXPDO=1

[MandatoryObjects]
SupportedObjects=3
1=0x1000
2=0x1001
3=0x1018

[OptionalObjects]
SupportedObjects=5
1=0x1005
2=0x1008
3=0x1017
4=0x1800
5=0x1A00

[ManufacturerObjects]
SupportedObjects=5
1=0x2100
2=0x2101
3=0x2102
4=0x2103
5=0x2104

[1000]
ParameterName=Device type
ObjectType=0x7
DataType=0x0007
AccessType=ro
DefaultValue=0x00020192
PDOMapping=0

[1001]
ParameterName=Error register
ObjectType=0x7
DataType=0x0005
AccessType=ro
DefaultValue=0
PDOMapping=0

[1005]
ParameterName=COB-ID SYNC
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0x00000080
PDOMapping=0

[1008]
ParameterName=Manufacturer device name
ObjectType=0x7
DataType=0x0009
AccessType=const
DefaultValue=Bench drive
PDOMapping=0

[1017]
ParameterName=Producer heartbeat time
ObjectType=0x7
DataType=0x0006
AccessType=rw
DefaultValue=0
PDOMapping=0

[1018]
ParameterName=Identity object
ObjectType=0x9
SubNumber=3

[1018sub0]
ParameterName=Highest sub-index supported
ObjectType=0x7
DataType=0x0005
AccessType=ro
DefaultValue=2
PDOMapping=0

[1018sub1]
ParameterName=Vendor-ID
ObjectType=0x7
DataType=0x0007
AccessType=ro
DefaultValue=0x00C0FFEE
PDOMapping=0

[1018sub2]
ParameterName=Product code
ObjectType=0x7
DataType=0x0007
AccessType=ro
DefaultValue=42
PDOMapping=0

[1800]
ParameterName=TPDO communication parameter 1
ObjectType=0x9
SubNumber=4

[1800sub0]
ParameterName=Highest sub-index supported
ObjectType=0x7
DataType=0x0005
AccessType=const
DefaultValue=5
PDOMapping=0

[1800sub1]
ParameterName=COB-ID used by TPDO
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x180
PDOMapping=0

[1800sub2]
ParameterName=Transmission type
ObjectType=0x7
DataType=0x0005
AccessType=rw
DefaultValue=255
PDOMapping=0

[1800sub5]
ParameterName=Event timer
ObjectType=0x7
DataType=0x0006
AccessType=rw
DefaultValue=0
PDOMapping=0

[1A00]
ParameterName=TPDO mapping parameter 1
ObjectType=0x9
SubNumber=4

[1A00sub0]
ParameterName=Number of mapped objects
ObjectType=0x7
DataType=0x0005
AccessType=rw
DefaultValue=1
PDOMapping=0

[1A00sub1]
ParameterName=Mapped object 1
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0x21000010
PDOMapping=0

[1A00sub2]
ParameterName=Mapped object 2
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0
PDOMapping=0

[1A00sub3]
ParameterName=Mapped object 3
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0
PDOMapping=0

[2100]
ParameterName=Target speed
ObjectType=0x7
DataType=0x0003
AccessType=rw
DefaultValue=0
LowLimit=-3000
HighLimit=3000
PDOMapping=1
Factor=0.1

[2101]
ParameterName=Operating mode
ObjectType=0x7
DataType=0x0005
AccessType=rw
DefaultValue=1
LowLimit=1
HighLimit=3
PDOMapping=1
Value1=Position
Value2=Velocity
Value3=Torque

[2102]
ParameterName=Gain
ObjectType=0x7
DataType=0x0008
AccessType=rw
DefaultValue=1.5
PDOMapping=1

[2103]
ParameterName=Enable
ObjectType=0x7
DataType=0x0001
AccessType=rw
DefaultValue=0
PDOMapping=1

[2104]
ParameterName=Motor
ObjectType=0x9
SubNumber=3

[2104sub0]
ParameterName=Highest sub-index supported
ObjectType=0x7
DataType=0x0005
AccessType=ro
DefaultValue=2
PDOMapping=0

[2104sub1]
ParameterName=Temperature
ObjectType=0x7
DataType=0x0002
AccessType=ro
DefaultValue=-5
PDOMapping=1

[2104sub2]
ParameterName=Label
ObjectType=0x7
DataType=0x0009
AccessType=rw
DefaultValue=M1
PDOMapping=0
"""


@pytest.fixture
def sheet(tmp_path):
    path = tmp_path / "bench.eds"
    path.write_text(SHEET)
    return str(path)


@pytest.fixture
def drive(world, sheet):
    device = sim.add_device_from_file(sim.port_bus(0, 1), NODE, sheet, silent_boot=True)
    with tarnvik.Master(0, 1) as master:
        node = master.add_node(NODE, sheet)
        sim.sent_frames(0, 1)
        yield node, device


def test_entries_by_name_or_index_in_the_sheet_s_types(drive):
    node, device = drive
    sdo = node.sdo
    assert node.od.path.endswith("bench.eds") and node.object_dictionary is node.od
    assert sdo["Device type"].raw == 0x00020192
    assert sdo["Identity object"]["Vendor-ID"].raw == 0xC0FFEE == sdo[0x1018][1].raw
    assert sdo["Identity object.Product code"].raw == 42 == sdo["0x1018sub2"].raw
    assert sdo["Manufacturer device name"].raw == "Bench drive"
    assert sdo["Motor"]["Temperature"].raw == -5  # INTEGER8
    assert sdo["Gain"].raw == 1.5 and sdo["Enable"].raw is False
    sdo["Producer heartbeat time"].raw = 100
    assert device.read_object(0x1017, 0) == b"\x64\x00"
    sdo["Gain"].write(2.25)
    assert device.read_object(0x2102, 0) == struct.pack("<f", 2.25)
    sdo["Motor"]["Label"].raw = "M22"
    assert sdo["Motor"]["Label"].read() == "M22"
    assert [v.name for v in sdo["Identity object"]] == ["Highest sub-index supported", "Vendor-ID", "Product code"]
    assert "Gain" in sdo and "Brake" not in sdo


def test_factors_and_value_descriptions(drive):
    node, device = drive
    speed, mode = node.sdo["Target speed"], node.sdo["Operating mode"]
    speed.phys = -123.4
    assert device.read_object(0x2100, 0) == struct.pack("<h", -1234)
    assert speed.raw == -1234 and speed.phys == pytest.approx(-123.4) and speed.read("phys") == speed.phys
    assert mode.desc == "Position"
    mode.desc = "torque"
    assert device.read_object(0x2101, 0) == b"\x03" and mode.read("desc") == "Torque"
    with pytest.raises(ValueError, match="'Position', 'Velocity', 'Torque'"):
        mode.desc = "Cruise"


@pytest.mark.parametrize("name, value, message", [
    ("Target speed", 3001, "outside the data sheet's limits -3000..3000"),
    ("Target speed", -3001, "outside the data sheet's limits"),
    ("Operating mode", 0, "outside the data sheet's limits 1..3"),
    ("Operating mode", 256, "UNSIGNED8"),
    ("Target speed", "fast", "INTEGER16"),
])
def test_values_the_sheet_does_not_allow_are_refused_before_anything_is_sent(drive, name, value, message):
    node, _ = drive
    with pytest.raises(ValueError, match=message):
        node.sdo[name].raw = value
    assert requests() == []


def test_a_node_that_holds_another_size_than_its_sheet_says(drive):
    node, device = drive
    device.define_object(0x2100, 0, sim.UNSIGNED32, b"\x01\x02\x03\x04")
    with pytest.raises(tarnvik.SizeMismatchError, match="0x2100:00 'Target speed': the object holds 4 bytes, "
                                                        "INTEGER16 has 2"):
        node.sdo["Target speed"].raw


@pytest.mark.parametrize("key, error", [
    ("Brake", "nothing is named"),
    (0x3000, "no object 0x3000"),
    ("Identity object.Colour", "no sub-object"),
])
def test_names_the_sheet_does_not_have(drive, key, error):
    node, _ = drive
    with pytest.raises(KeyError, match=error):
        node.sdo[key]


def test_without_a_sheet_index_access_takes_explicit_types(node):
    with pytest.raises(KeyError, match="has no data sheet"):
        node.sdo["Producer heartbeat time"]
    node.sdo.write_u16(0x1017, 0, 100)
    assert node.sdo.read_u16(0x1017) == 100


def test_a_sheet_that_cannot_be_read_leaves_the_master_as_it_was(master, device, tmp_path):
    broken = tmp_path / "broken.eds"
    broken.write_text("[1000]\nParameterName=Device type\nObjectType=0x7\nDataType=0x0099\n")
    with pytest.raises(tarnvik.DataSheetError):
        master.add_node(NODE, str(broken))
    assert NODE not in master and sim.sent_frames(0, 1) == []


def test_pdos_mapped_by_name_and_decoded_in_the_sheet_s_types(drive):
    node, device = drive
    master = node.master
    node.tpdo.read()
    pdo = node.tpdo[1]
    assert [v.name for v in pdo] == ["Target speed"]
    pdo.clear()
    pdo.add_variable("Motor", "Temperature")
    pdo.add_variable("Target speed")
    pdo.add_variable("Enable", length=8)
    with pytest.raises(ValueError, match="not mappable"):
        pdo.add_variable("Motor", "Label")
    pdo.trans_type = 1
    pdo.enabled = True
    node.tpdo.save()
    device.write_object(0x2104, 1, b"\xF6")  # -10
    device.write_object(0x2100, 0, struct.pack("<h", -250))
    device.write_object(0x2103, 0, b"\x01")
    node.nmt.state = "OPERATIONAL"
    master.sync(0x80, 5)
    assert pdo.wait_for_reception(timeout=5) is not None
    master.sync(0x80, 0)
    assert pdo["Motor.Temperature"].raw == -10 and pdo["Temperature"] is pdo[0]
    assert pdo["Target speed"].raw == -250 and pdo["Target speed"].phys == pytest.approx(-25.0)
    assert pdo["Enable"].raw is True


def test_a_mapping_the_node_refuses_leaves_the_pdo_disabled(drive):
    node, device = drive
    node.tpdo.read()
    pdo = node.tpdo[1]
    for name in ("Enable", "Operating mode", "Gain"):
        pdo.add_variable(name, length=8 if name != "Gain" else None)  # a fourth object: no sub-index 4
    with pytest.raises(tarnvik.PdoConfigurationError, match="left disabled") as failure:
        pdo.save()
    assert failure.value.library_code == 76
    assert int.from_bytes(device.read_object(0x1800, 1), "little") & 0x80000000

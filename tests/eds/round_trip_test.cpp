// Round trip: a device simulated from a data sheet, read back object by
// object through the master library's SDO exports, holds exactly the file's
// values for its node id.
#include <filesystem>
#include <fstream>

#include "scratch_dir.h"
#include "sheet_network.h"

namespace eds::test {
namespace {

class RoundTrip : public SheetNetwork {
protected:
    // Reads every entry of `sheet` from node `node` and compares it with the
    // file: readable entries give the file's value, write-only ones abort.
    void ExpectFileValues(const DataSheet &sheet, uint8_t node) {
        ASSERT_EQ(DOV_AddNode(pa.data(), node), DOV_OK);
        int compared = 0;
        for (const Object &o : sheet.objects()) {
            for (const SubObject &e : o.subs) {
                SCOPED_TRACE(std::string(o.name) + " / " + e.name);
                if (e.obj_flags & obj_flag_refuse_read_on_scan) continue;
                const Upload u = Read(node, e.index, e.sub);
                ASSERT_EQ(u.code, DOV_OK);
                if (!readable(e.access)) {
                    EXPECT_EQ(u.abort, 0x06010001u);
                } else if (e.index == 0x1003 && e.sub != 0) {
                    // The error history holds data only in the entries in use.
                    EXPECT_EQ(u.abort, 0x08000024u);
                } else {
                    EXPECT_EQ(u.abort, 0u);
                    EXPECT_EQ(u.data, e.initial_bytes(node));
                    ++compared;
                }
            }
        }
        EXPECT_GE(compared, 10); // not a sheet that happens to hold nothing readable
        EXPECT_EQ(DOV_RemoveNode(pa.data(), node), DOV_OK);
    }
};

TEST_F(RoundTrip, ShippedDataSheetsAtBothEndsOfTheNodeIds) {
    for (const char *name : {"zandrel_io401.eds", "zandrel_logger.eds"}) {
        const ReadResult r = read_file(Datasheet(name));
        ASSERT_TRUE(r.sheet) << r.error.text();
        for (uint8_t node : {1, 127}) {
            SCOPED_TRACE(std::string(name) + " node " + std::to_string(node));
            const uint32_t device = Simulate(Datasheet(name), node);
            ASSERT_NE(device, 0u);
            ExpectFileValues(*r.sheet, node);
            ASSERT_EQ(ZSim_RemoveDevice(device), 0u);
        }
    }
}

TEST_F(RoundTrip, ConfigurationFileValuesAndItsNodeId) {
    // A DCF: ParameterValue wins over DefaultValue, [DeviceComissioning]
    // gives the node id when the simulation is given node id 0.
    const tarnvik::test::ScratchDir dir;
    const auto path = dir / "eds_round_trip.dcf";
    {
        std::ofstream out(path, std::ios::binary);
        out << "[DeviceComissioning]\r\nNodeID=0x2A\r\nNodeName=Left drive\r\nBaudrate=1000\r\n"
               "[MandatoryObjects]\r\nSupportedObjects=3\r\n1=0x1000\r\n2=0x1001\r\n3=0x1018\r\n"
               "[OptionalObjects]\r\nSupportedObjects=3\r\n1=0x1017\r\n2=0x1800\r\n3=0x1A00\r\n"
               "[ManufacturerObjects]\r\nSupportedObjects=1\r\n1=0x2000\r\n"
               "[1000]\r\nParameterName=Device type\r\nDataType=7\r\nAccessType=ro\r\nDefaultValue=0x20192\r\n"
               "[1001]\r\nParameterName=Error register\r\nDataType=5\r\nAccessType=ro\r\nDefaultValue=0\r\n"
               "[1017]\r\nParameterName=Producer heartbeat time\r\nDataType=6\r\nAccessType=rw\r\nDefaultValue=0\r\n"
               "ParameterValue=2000\r\n"
               "[1018]\r\nParameterName=Identity object\r\nObjectType=9\r\nSubNumber=2\r\n"
               "[1018sub0]\r\nParameterName=Highest sub-index supported\r\nDataType=5\r\nAccessType=ro\r\n"
               "DefaultValue=1\r\n"
               "[1018sub1]\r\nParameterName=Vendor-ID\r\nDataType=7\r\nAccessType=ro\r\nDefaultValue=0x5A44\r\n"
               "[1800]\r\nParameterName=TPDO communication parameter 1\r\nObjectType=9\r\nSubNumber=3\r\n"
               "[1800sub0]\r\nParameterName=Highest sub-index supported\r\nDataType=5\r\nAccessType=const\r\n"
               "DefaultValue=2\r\n"
               "[1800sub1]\r\nParameterName=COB-ID used by TPDO\r\nDataType=7\r\nAccessType=rw\r\n"
               "DefaultValue=$NODEID+0x180\r\nParameterValue=$NODEID+0x40000190\r\n"
               "[1800sub2]\r\nParameterName=Transmission type\r\nDataType=5\r\nAccessType=rw\r\n"
               "DefaultValue=255\r\nParameterValue=1\r\n"
               "[1A00]\r\nParameterName=TPDO mapping parameter 1\r\nObjectType=9\r\nSubNumber=2\r\n"
               "[1A00sub0]\r\nParameterName=Number of mapped objects\r\nDataType=5\r\nAccessType=rw\r\n"
               "DefaultValue=0\r\nParameterValue=1\r\n"
               "[1A00sub1]\r\nParameterName=Mapped object 1\r\nDataType=7\r\nAccessType=rw\r\n"
               "DefaultValue=0\r\nParameterValue=0x20000310\r\n"
               "[2000]\r\nParameterName=Speeds\r\nObjectType=8\r\nDataType=6\r\nAccessType=rw\r\n"
               "DefaultValue=100\r\nPDOMapping=1\r\nCompactSubObj=3\r\n"
               "[2000Value]\r\nNrOfEntries=2\r\n1=250\r\n3=$NODEID\r\n";
    }
    const ReadResult r = read_file(path.string());
    ASSERT_TRUE(r.sheet) << r.error.text();
    ASSERT_NE(Simulate(path.string(), 0), 0u);
    ExpectFileValues(*r.sheet, 0x2A);
    EXPECT_EQ(r.sheet->entry(0x1800, 1)->initial_bytes(0x2A), (std::vector<uint8_t>{0xBA, 0x01, 0x00, 0x40}));
    EXPECT_EQ(r.sheet->entry(0x2000, 3)->initial_bytes(0x2A), (std::vector<uint8_t>{0x2A, 0x00}));
}

} // namespace
} // namespace eds::test

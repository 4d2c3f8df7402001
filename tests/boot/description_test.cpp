// Network descriptions: the master DCF and the YAML form of one network read
// as the same description and give the same boot; what each reader refuses.
#include <gtest/gtest.h>

#include <cstdio>

#include "boot_fixture.h"
#include "master/boot/network_description.h"

namespace tarnvik::test {
namespace {

using boot::ConfigurationValue;
using Bytes = std::vector<uint8_t>;

std::string HexOf(const Bytes &bytes) {
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

// Node 2 mandatory, identity checked, configured and watched by heartbeat;
// node 4 optional, guarded, its device type alone checked; start all at once.
// Losses come after a second of silence, so that a busy machine makes none.
constexpr const char *kYaml = R"(
master:
  boot_time: 4000
  start_all_nodes: true
  heartbeat_multiplier: 10
nodes:
  node 2:
    node_id: 2
    mandatory: true
    device_type: 0x000F0191
    vendor_id: 0x5A44
    product_code: 0x191
    revision_number: 0
    sdo:
      - {index: 0x6200, sub_index: 1, value: 0x55, type: UNSIGNED8}
      - {index: 0x1A00, sub_index: 1, value: 0x60000208, type: UNSIGNED32}
      - {index: 0x2000, value: "0102030405060708090A", type: DOMAIN}
    heartbeat_producer: 100
    heartbeat_consumer: true
  node 4:
    node_id: 4
    device_type: 0x000F0191
    guard_time: 100
    life_time_factor: 10
    sdo:
      - {index: 0x6411, sub_index: 1, value: -5, type: INTEGER16}
)";

const std::vector<ConfigurationValue> kNode2Values = {
    {0x6200, 1, {0x55}},
    {0x1A00, 1, {0x08, 0x02, 0x00, 0x60}},
    {0x2000, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {0x1017, 0, {100, 0}}};
const std::vector<ConfigurationValue> kNode4Values = {{0x6411, 1, {0xFB, 0xFF}}};

std::string MasterDcf() {
    return std::string(R"([FileInfo]
FileName=master.dcf
FileVersion=1
FileRevision=0
EDSVersion=4.0
Description=the master of the test network
[DeviceInfo]
VendorName=test
VendorNumber=0
ProductName=master
ProductNumber=0
RevisionNumber=0
BaudRate_1000=1
SimpleBootUpMaster=1
SimpleBootUpSlave=0
Granularity=0
NrOfRXPDO=0
NrOfTXPDO=0
LSS_Supported=0
[DeviceComissioning]
NodeID=1
Baudrate=1000
[MandatoryObjects]
SupportedObjects=1
1=0x1000
[1000]
ParameterName=Device type
ObjectType=0x7
DataType=0x0007
AccessType=ro
DefaultValue=0
[OptionalObjects]
SupportedObjects=9
1=0x1016
2=0x1F22
3=0x1F80
4=0x1F81
5=0x1F84
6=0x1F85
7=0x1F86
8=0x1F87
9=0x1F89
[1016]
ParameterName=Consumer heartbeat time
ObjectType=0x8
DataType=0x0007
AccessType=rw
CompactSubObj=4
[1016Value]
NrOfEntries=1
1=0x000203E8
[1F22]
ParameterName=Concise DCF
ObjectType=0x8
DataType=0x000F
AccessType=rw
CompactSubObj=127
[1F22Value]
NrOfEntries=2
2=)") + HexOf(boot::ComposeConciseDcf(kNode2Values)) +
           "\n4=" + HexOf(boot::ComposeConciseDcf(kNode4Values)) + R"(
[1F80]
ParameterName=NMT startup
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0x00000003
[1F81]
ParameterName=NMT slave assignment
ObjectType=0x8
DataType=0x0007
AccessType=rw
CompactSubObj=127
[1F81Value]
NrOfEntries=2
2=0x0000000D
4=0x00640A05
[1F84]
ParameterName=Device type identification
ObjectType=0x8
DataType=0x0007
AccessType=rw
CompactSubObj=127
[1F84Value]
NrOfEntries=2
2=0x000F0191
4=0x000F0191
[1F85]
ParameterName=Vendor identification
ObjectType=0x8
DataType=0x0007
AccessType=rw
CompactSubObj=127
[1F85Value]
NrOfEntries=1
2=0x00005A44
[1F86]
ParameterName=Product code
ObjectType=0x8
DataType=0x0007
AccessType=rw
CompactSubObj=127
[1F86Value]
NrOfEntries=1
2=0x00000191
[1F87]
ParameterName=Revision number
ObjectType=0x8
DataType=0x0007
AccessType=rw
CompactSubObj=127
[1F87Value]
NrOfEntries=1
2=0
[1F89]
ParameterName=Boot time
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=4000
)";
}

class Description : public BootFixture {};

TEST_F(Description, TheMasterDcfAndTheYamlFormReadAsTheSameNetwork) {
    const boot::DescriptionResult yaml = boot::ReadNetworkDescription(Write("net.yml", kYaml));
    const boot::DescriptionResult dcf = boot::ReadNetworkDescription(Write("master.dcf", MasterDcf()));
    ASSERT_TRUE(yaml.Description) << yaml.Error;
    ASSERT_TRUE(dcf.Description) << dcf.Error;
    EXPECT_EQ(*yaml.Description, *dcf.Description);

    const boot::NetworkDescription &network = *dcf.Description;
    EXPECT_TRUE(network.StartAllAtOnce);
    EXPECT_TRUE(network.MasterStartsNodes);
    EXPECT_EQ(network.BootTimeMs, 4000u);
    ASSERT_EQ(network.Nodes.size(), 2u);
    const boot::NodeDescription &left = network.Nodes[0];
    EXPECT_EQ(left.Name, "node 2");
    EXPECT_TRUE(left.Mandatory);
    EXPECT_TRUE(left.Configure);
    EXPECT_EQ(left.Expected.Vendor, kVendor);
    EXPECT_FALSE(left.Expected.Revision);  // 0: open
    EXPECT_EQ(left.HeartbeatConsumerMs, 1000);
    EXPECT_EQ(left.Configuration, kNode2Values);
    const boot::NodeDescription &guarded = network.Nodes[1];
    EXPECT_FALSE(guarded.Mandatory);
    EXPECT_EQ(guarded.GuardTimeMs, 100);
    EXPECT_EQ(guarded.LifeTimeFactor, 10);
    EXPECT_FALSE(guarded.Expected.Vendor);
}

// The same frames on the bus, whichever form the boot was started from.
TEST_F(Description, BothFormsGiveTheSameBoot) {
    std::vector<std::vector<ZSimFrame>> runs;
    for (const std::string &path : {Write("net.yml", kYaml), Write("master.dcf", MasterDcf())}) {
        const uint32_t left = AddDevice(2, ZSIM_DEVICE_SILENT_BOOT);
        const uint32_t guarded = AddDevice(4, ZSIM_DEVICE_SILENT_BOOT);
        TakeSent(0, 1);
        ASSERT_EQ(DOV_BootStart(pa.data(), path.c_str(), 0), DOV_OK) << ErrorOf(0);
        ASSERT_TRUE(Await(0, DOV_BOOT_DONE));
        EXPECT_EQ(StateOf(4), DOV_BOOT_NODE_OPERATIONAL);
        ASSERT_EQ(DOV_BootStop(pa.data()), DOV_OK);
        runs.push_back(TakeSent(0, 1));
        EXPECT_EQ(ZSim_DeviceState(left), 0x05);
        EXPECT_EQ(ReadObject(left, 0x1017, 0) & 0xFFFF, 100u);
        EXPECT_EQ(ReadObject(guarded, 0x100C, 0) & 0xFFFF, 100u);
        EXPECT_EQ(ReadObject(guarded, 0x100D, 0) & 0xFF, 10u);
        ZSim_RemoveDevice(left);
        ZSim_RemoveDevice(guarded);
        ASSERT_EQ(DOV_RemoveNode(pa.data(), 2), DOV_OK);
        ASSERT_EQ(DOV_RemoveNode(pa.data(), 4), DOV_OK);
    }
    for (uint32_t cob_id : {0x602u, 0x604u})
        EXPECT_EQ(SentTo(runs[0], cob_id), SentTo(runs[1], cob_id)) << std::hex << cob_id;
    const auto commands = [&](const std::vector<ZSimFrame> &frames) { return SentTo(frames, 0x000); };
    EXPECT_EQ(commands(runs[0]), commands(runs[1]));
    EXPECT_EQ(commands(runs[0]).back(), (Bytes{0x01, 0}));
    // The 10-byte domain went segmented.
    const std::vector<Bytes> to_left = SentTo(runs[0], 0x602);
    const auto initiate = std::find(to_left.begin(), to_left.end(), (Bytes{0x21, 0x00, 0x20, 0x00, 10, 0, 0, 0}));
    ASSERT_LE(initiate + 3, to_left.end());
    EXPECT_EQ(initiate[1], (Bytes{0x00, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(initiate[2], (Bytes{0x19, 8, 9, 10, 0, 0, 0, 0}));
}

// What each reader refuses, with the line and the reason.
TEST_F(Description, ErrorsNameTheLineAndTheProblem) {
    struct Case {
        const char *file;
        std::string text;
        std::string error;  // after "path:"
    };
    const Case cases[] = {
        {"a.yml", "nodes:\n  x: {mandatory: true}\n", "2: node 'x' has no node_id"},
        {"b.yml", "nodes:\n  x: {node_id: 2}\n  y: {node_id: 2}\n", "3: node 'y': node id 2 is another node's too"},
        {"c.yml", "nodes:\n  x:\n    node_id: 2\n    vendor_id: big\n", "4: vendor_id: 'big' is not a whole number"},
        {"d.yml", "nodes:\n  x:\n    node_id: 2\n    sdo:\n      - {index: 0x6200, sub_index: 1, value: 5}\n",
         "5: 0x6200:01 has no type: give the node a dcf that describes it, or a type"},
        {"e.yml", "nodes:\n  x:\n    node_id: 2\n    heartbeat_consumer: true\n",
         "4: heartbeat_consumer: true needs the node's heartbeat_producer time"},
        {"f.yml", "nodes: [\n", "2: did not find expected node content while parsing a flow node"},
        {"g.yml", "master: {}\n", "1: no 'nodes': a network description names its nodes under 'nodes'"},
        {"h.yml", "nodes:\n  x:\n    node_id: 2\n    dcf: missing.eds\n", ""},
        {"i.dcf", "[FileInfo]\nFileName=x\n[MandatoryObjects]\nSupportedObjects=1\n1=0x1000\n[1000]\nParameterName=t\n"
                  "ObjectType=0x7\nDataType=0x0007\nAccessType=ro\nDefaultValue=0\n",
         " no object 0x1F81 (NMT slave assignment): not a master DCF"},
    };
    for (const Case &c : cases) {
        const std::string path = Write(c.file, c.text);
        const boot::DescriptionResult read = boot::ReadNetworkDescription(path);
        EXPECT_FALSE(read.Description) << c.file;
        if (c.error.empty()) EXPECT_NE(read.Error.find("missing.eds"), std::string::npos) << read.Error;
        else EXPECT_EQ(read.Error, path + ":" + c.error) << c.file;
    }

    // Aliases that would make a small file a huge tree.
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char name = 'b'; name <= 'f'; ++name) {
        bomb += std::string(1, name) + ": &" + name + " [";
        for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + char(name - 1);
        bomb += "]\n";
    }
    const boot::DescriptionResult exploded = boot::ReadNetworkDescription(Write("bomb.yml", bomb + "nodes: {}\n"));
    EXPECT_FALSE(exploded.Description);
    EXPECT_NE(exploded.Error.find("more than 100000 values (aliases repeated too often?)"), std::string::npos)
        << exploded.Error;

    std::vector<ConfigurationValue> values;
    std::string problem;
    EXPECT_FALSE(boot::ParseConciseDcf(Bytes{1, 0, 0, 0, 0x00, 0x62, 1, 4, 0, 0, 0, 1}, values, problem));
    EXPECT_EQ(problem, "entry 1 of 1 is cut off");
    EXPECT_FALSE(boot::ParseConciseDcf(Bytes{0, 0, 0, 0, 9}, values, problem));
    EXPECT_EQ(problem, "1 bytes after its 0 entries");
    EXPECT_TRUE(boot::ParseConciseDcf(boot::ComposeConciseDcf(kNode2Values), values, problem));
    EXPECT_EQ(values, kNode2Values);
}

} // namespace
} // namespace tarnvik::test

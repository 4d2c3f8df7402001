// The network boot through its exports against the simulated devices: each
// node checked, configured in the CiA 301 order and started, frames byte for
// byte; a wrong identity; a mandatory node that comes late; nodes that
// reboot or drop off the bus and come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "await_condition.h"
#include "boot_fixture.h"
#include "master/runtime/canopen_names.h"

namespace tarnvik::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Node 2 mandatory with a configuration that changes TPDO 1 (its
// transmission type and its mapping), node 3 optional with one value.
constexpr const char *kNetwork = R"(
master:
  boot_time: 60000
nodes:
  left:
    node_id: 2
    mandatory: true
    device_type: 0x000F0191
    vendor_id: 0x5A44
    product_code: 0x191
    sdo:
      - {index: 0x6200, sub_index: 1, value: 0x55, type: UNSIGNED8}
      - {index: 0x1800, sub_index: 2, value: 1, type: UNSIGNED8}
      - {index: 0x1A00, sub_index: 1, value: 0x60000208, type: UNSIGNED32}
  right:
    node_id: 3
    sdo:
      - {index: 0x6200, sub_index: 2, value: 7, type: UNSIGNED8}
)";

TEST_F(BootFixture, EveryNodeIsCheckedConfiguredInTheCia301OrderAndStarted) {
    const uint32_t left = AddDevice(2, ZSIM_DEVICE_SILENT_BOOT);
    const uint32_t right = AddDevice(3, ZSIM_DEVICE_SILENT_BOOT);
    const uint32_t tpdo1 = ReadObject(left, 0x1800, 1);
    const auto mapped = static_cast<uint8_t>(ReadObject(left, 0x1A00, 0));
    TakeSent(0, 1);

    ASSERT_EQ(DOV_BootStart(pa.data(), Write("net.yml", kNetwork).c_str(), 0), DOV_OK);
    ASSERT_TRUE(Await(0, DOV_BOOT_DONE));
    EXPECT_EQ(StateOf(2), DOV_BOOT_NODE_OPERATIONAL);
    EXPECT_EQ(StateOf(3), DOV_BOOT_NODE_OPERATIONAL);
    EXPECT_EQ(ZSim_DeviceState(left), 0x05);
    EXPECT_EQ(ZSim_DeviceState(right), 0x05);
    EXPECT_EQ(ReadObject(left, 0x6200, 1) & 0xFF, 0x55u);
    EXPECT_EQ(ReadObject(left, 0x1800, 2) & 0xFF, 1u);
    EXPECT_EQ(ReadObject(left, 0x1A00, 1), 0x60000208u);
    EXPECT_EQ(ReadObject(right, 0x6200, 2) & 0xFF, 7u);

    const auto b = [](uint32_t v) { return static_cast<uint8_t>(v); };
    const uint32_t disabled = tpdo1 | 0x80000000u;
    const std::vector<Bytes> expected = {
        {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0},  // device type (the node is looked for)
        {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0},  // vendor
        {0x40, 0x18, 0x10, 0x02, 0, 0, 0, 0},  // product
        {0x2F, 0x00, 0x62, 0x01, 0x55, 0, 0, 0},
        {0x40, 0x00, 0x18, 0x01, 0, 0, 0, 0},  // TPDO 1's COB-ID, then made not valid
        {0x23, 0x00, 0x18, 0x01, b(disabled), b(disabled >> 8), b(disabled >> 16), b(disabled >> 24)},
        {0x2F, 0x00, 0x18, 0x02, 0x01, 0, 0, 0},
        {0x40, 0x00, 0x1A, 0x00, 0, 0, 0, 0},  // its mapping count, the mapping off, the entry, the count again
        {0x2F, 0x00, 0x1A, 0x00, 0x00, 0, 0, 0},
        {0x23, 0x00, 0x1A, 0x01, 0x08, 0x02, 0x00, 0x60},
        {0x2F, 0x00, 0x1A, 0x00, mapped, 0, 0, 0},
        {0x23, 0x00, 0x18, 0x01, b(tpdo1), b(tpdo1 >> 8), b(tpdo1 >> 16), b(tpdo1 >> 24)},  // valid again
        {0x40, 0x14, 0x10, 0x00, 0, 0, 0, 0},  // EMCY COB-ID, registered
    };
    const std::vector<ZSimFrame> sent = TakeSent(0, 1);
    EXPECT_EQ(SentTo(sent, 0x602), expected);
    for (const ZSimFrame &frame : sent) {
        if (frame.msg.CobId == 0x602) {
            EXPECT_EQ(frame.msg.Dlc, 8);
        }
    }
    // Found running, each was put back to pre-operational first, then started.
    for (uint8_t node : {2, 3}) {
        std::vector<Bytes> commands;
        for (const Bytes &command : SentTo(sent, 0x000))
            if (command[1] == node) commands.push_back(command);
        EXPECT_EQ(commands, (std::vector<Bytes>{{0x80, node}, {0x01, node}})) << int(node);
    }

    // Both are in the node table now, node 2's emergencies filed.
    uint32_t size = 0;
    DOV_Msg record{};
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 3, 0x6200, 2, &record, &size, 0), DOV_OK);
    EXPECT_EQ(record.Data[4], 7);
    ASSERT_EQ(ZSim_DeviceSendEmcy(left, 0x1000, 0x01, nullptr), 0u);
    AwaitCondition([&] { return DOV_ReadEMCY(pa.data(), &record) == DOV_OK; });
    EXPECT_EQ(record.CobId, 0x82u);
}

TEST_F(BootFixture, AWrongIdentityStopsTheNodesBoot) {
    const uint32_t wrong = AddDevice(2, ZSIM_DEVICE_SILENT_BOOT);
    const uint32_t other = 0x00005A45;
    ASSERT_EQ(ZSim_DeviceWriteObject(wrong, 0x1018, 1, &other, 4), 0u);
    AddDevice(3, ZSIM_DEVICE_SILENT_BOOT);
    TakeSent(0, 1);

    ASSERT_EQ(DOV_BootStart(pa.data(), Write("net.yml", kNetwork).c_str(), 0), DOV_OK);
    ASSERT_TRUE(Await(0, DOV_BOOT_FAILED));
    ASSERT_TRUE(Await(3, DOV_BOOT_NODE_OPERATIONAL));
    EXPECT_EQ(StateOf(2), DOV_BOOT_NODE_WRONG_IDENTITY);
    EXPECT_EQ(ErrorOf(2), "left: vendor id 0x00005A45 where 0x00005A44 was expected: not configured, not started");
    std::string boot_error = ErrorOf(0);
    EXPECT_NE(boot_error.find("mandatory left is wrong identity"), std::string::npos) << boot_error;

    // Node 2 was read and nothing else: neither written nor commanded.
    const std::vector<ZSimFrame> sent = TakeSent(0, 1);
    EXPECT_EQ(SentTo(sent, 0x602), (std::vector<Bytes>{{0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}}));
    for (const Bytes &command : SentTo(sent, 0x000)) EXPECT_NE(command[1], 2);
    EXPECT_EQ(ZSim_DeviceState(wrong), 0x7F);

    // The right one, once it is there, goes through at its next boot-up.
    const uint32_t right_vendor = kVendor;
    ASSERT_EQ(ZSim_DeviceWriteObject(wrong, 0x1018, 1, &right_vendor, 4), 0u);
    ASSERT_EQ(ZSim_DeviceReboot(wrong), 0u);
    ASSERT_TRUE(Await(0, DOV_BOOT_DONE));
    EXPECT_EQ(StateOf(2), DOV_BOOT_NODE_OPERATIONAL);
}

TEST_F(BootFixture, AMissingMandatoryNodeFailsTheBootAndJoinsLater) {
    AddDevice(3, ZSIM_DEVICE_SILENT_BOOT);
    const std::string network = std::string(kNetwork).replace(std::string(kNetwork).find("60000"), 5, "300");
    ASSERT_EQ(DOV_BootStart(pa.data(), Write("net.yml", network).c_str(), 0), DOV_OK);
    ASSERT_TRUE(Await(0, DOV_BOOT_FAILED));
    EXPECT_EQ(StateOf(2), DOV_BOOT_NODE_MISSING);
    EXPECT_EQ(ErrorOf(2), "left: not found within the boot time (300 ms); still looked for");
    ASSERT_TRUE(Await(3, DOV_BOOT_NODE_OPERATIONAL));

    // It comes with its boot-up message and is booted like the others.
    const uint32_t late = AddDevice(2);
    ASSERT_TRUE(Await(0, DOV_BOOT_DONE));
    EXPECT_EQ(StateOf(2), DOV_BOOT_NODE_OPERATIONAL);
    EXPECT_EQ(ZSim_DeviceState(late), 0x05);
    EXPECT_EQ(ReadObject(late, 0x1A00, 1), 0x60000208u);
    const std::vector<std::string> texts = EventTexts(2);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "left: booted up"), texts.end());
}

// A node that reboots (its objects back to their defaults) is checked,
// configured and started again with no call; so is one that dropped off the
// bus and is heard again.
TEST_F(BootFixture, ANodeThatRebootsOrComesBackIsBootedAgainByItself) {
    const std::string network = R"(
nodes:
  left:
    node_id: 2
    mandatory: true
    vendor_id: 0x5A44
    sdo:
      - {index: 0x6200, sub_index: 1, value: 0x55, type: UNSIGNED8}
    heartbeat_producer: 20
    heartbeat_consumer: 200
)";
    const uint32_t device = AddDevice(2, ZSIM_DEVICE_SILENT_BOOT);
    ASSERT_EQ(DOV_BootStart(pa.data(), Write("net.yml", network).c_str(), 0), DOV_OK);
    ASSERT_TRUE(Await(2, DOV_BOOT_NODE_OPERATIONAL));
    EXPECT_EQ(ReadObject(device, 0x1017, 0) & 0xFFFF, 20u);

    ASSERT_EQ(ZSim_DevicePowerCycle(device), 0u);  // every object back to its default
    events.clear();
    AwaitCondition([&] {
        DOV_BootEvent event{};
        if (DOV_BootReadEvent(pa.data(), 100, &event) == DOV_OK) events.push_back(event);
        return StateOf(2) == DOV_BOOT_NODE_OPERATIONAL &&
               std::any_of(events.begin(), events.end(), [](const DOV_BootEvent &e) {
                   return std::string(e.Text) == "left: booted up again, checking it";
               });
    }, std::chrono::seconds(60));
    EXPECT_EQ(ReadObject(device, 0x6200, 1) & 0xFF, 0x55u);
    EXPECT_EQ(ZSim_DeviceState(device), 0x05);

    // Off the bus: lost once its heartbeat stays away, booted again when it
    // is heard (it kept running meanwhile and is put back to pre-operational).
    ASSERT_EQ(ZSim_DeviceSetConnected(device, 0), 0u);
    ASSERT_TRUE(Await(2, DOV_BOOT_NODE_LOST));
    EXPECT_EQ(ErrorOf(2), "left: silent for 200 ms (heartbeat), waiting for it");
    const uint8_t changed = 0x11;
    ASSERT_EQ(ZSim_DeviceWriteObject(device, 0x6200, 1, &changed, 1), 0u);
    TakeSent(0, 1);
    ASSERT_EQ(ZSim_DeviceSetConnected(device, 1), 0u);
    ASSERT_TRUE(Await(2, DOV_BOOT_NODE_OPERATIONAL));
    EXPECT_EQ(ReadObject(device, 0x6200, 1) & 0xFF, 0x55u);
    const std::vector<Bytes> commands = SentTo(TakeSent(0, 1), 0x000);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands.front(), (Bytes{0x80, 2}));
    EXPECT_EQ(commands.back(), (Bytes{0x01, 2}));
}

TEST_F(BootFixture, StartAllAtOnceSendsOneCommandOnceTheMandatoryNodesAreReady) {
    AddDevice(2, ZSIM_DEVICE_SILENT_BOOT);
    AddDevice(3, ZSIM_DEVICE_SILENT_BOOT);
    std::string network = kNetwork;
    network.replace(network.find("  boot_time: 60000"), 18, "  boot_time: 60000\n  start_all_nodes: true");
    TakeSent(0, 1);
    ASSERT_EQ(DOV_BootStart(pa.data(), Write("net.yml", network).c_str(), 0), DOV_OK);
    ASSERT_TRUE(Await(0, DOV_BOOT_DONE));
    ASSERT_TRUE(Await(2, DOV_BOOT_NODE_OPERATIONAL));
    EXPECT_EQ(StateOf(3), DOV_BOOT_NODE_OPERATIONAL);
    std::vector<Bytes> commands = SentTo(TakeSent(0, 1), 0x000);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands.back(), (Bytes{0x01, 0}));
    std::sort(commands.begin(), commands.end() - 1);
    EXPECT_EQ(commands, (std::vector<Bytes>{{0x80, 2}, {0x80, 3}, {0x01, 0}}));
}

TEST_F(BootFixture, CallsAroundTheBoot) {
    const std::string path = Write("net.yml", kNetwork);
    std::array<uint8_t, 2> stopped{0, 2};
    EXPECT_EQ(DOV_BootStart(stopped.data(), path.c_str(), 0), DOV_ERR_NOT_RUNNING);
    EXPECT_EQ(DOV_BootStart(pa.data(), nullptr, 0), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(DOV_BootStart(pa.data(), path.c_str(), 1), DOV_ERR_ARGUMENT);
    EXPECT_EQ(DOV_BootStop(pa.data()), DOV_ERR_NO_BOOT);
    uint8_t state = 0;
    EXPECT_EQ(DOV_BootNodeState(pa.data(), 0, nullptr, nullptr, 0), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(DOV_BootNodeState(stopped.data(), 0, &state, nullptr, 0), DOV_ERR_NO_BOOT);

    // A description that cannot be read: 150, and why in the boot's error.
    EXPECT_EQ(DOV_BootStart(pa.data(), Write("bad.yml", "nodes:\n  x:\n    node_id: 200\n").c_str(), 0),
              DOV_ERR_BOOT_DESCRIPTION);
    EXPECT_EQ(DOV_BootNodeState(pa.data(), 0, &state, nullptr, 0), DOV_OK);
    EXPECT_EQ(state, DOV_BOOT_STOPPED);
    EXPECT_EQ(ErrorOf(0), (folder / "bad.yml").string() + ":3: node_id: 200 is above 127");

    ASSERT_EQ(DOV_BootStart(pa.data(), path.c_str(), 0), DOV_OK);
    EXPECT_EQ(DOV_BootStart(pa.data(), path.c_str(), 0), DOV_ERR_BOOT_RUNNING);
    EXPECT_EQ(StateOf(9), 0xFF);  // not described
    ASSERT_EQ(DOV_BootStop(pa.data()), DOV_OK);
    EXPECT_EQ(StateOf(0), DOV_BOOT_STOPPED);
    EXPECT_EQ(ErrorOf(0), "stopped by the application");
    EXPECT_EQ(DOV_BootStop(pa.data()), DOV_ERR_NO_BOOT);

    // The error text is cut at the buffer, terminated.
    char small[8];
    EXPECT_EQ(DOV_BootNodeState(pa.data(), 0, &state, small, sizeof small), DOV_OK);
    EXPECT_STREQ(small, "stopped");

    // Shutting the master down ends a running boot first.
    ASSERT_EQ(DOV_BootStart(pa.data(), path.c_str(), 0), DOV_OK);
    ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    EXPECT_EQ(StateOf(0), DOV_BOOT_STOPPED);
    EXPECT_EQ(ErrorOf(0), "the master was shut down");
}

// The application's node-level calls are served while the boot works: the
// boot lets go of the port between its requests.
TEST_F(BootFixture, TheApplicationsCallsAreServedBesideTheBoot) {
    const uint32_t device = AddDevice(3, ZSIM_DEVICE_SILENT_BOOT);
    ASSERT_EQ(DOV_AddNode(pa.data(), 3), DOV_OK);
    const std::string network = R"(
nodes:
  looked_for:
    node_id: 2
    mandatory: true
)";
    ASSERT_EQ(DOV_BootStart(pa.data(), Write("net.yml", network).c_str(), 0), DOV_OK);
    for (int i = 0; i < 20; ++i) {
        uint32_t size = 0;
        DOV_Msg record{};
        ASSERT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1000, 0, &record, &size, 0), DOV_OK);
        EXPECT_EQ(ReadLe32(&record.Data[4]), kDeviceType);
    }
    (void)device;
    EXPECT_EQ(StateOf(2), DOV_BOOT_NODE_WAITING);
}

// A stream of application calls beside the boot: each time the boot lets go
// of the port for one of them, it takes the port again for its next step (the
// node has nothing the boot could hear meanwhile: no heartbeat, no guarding).
TEST_F(BootFixture, TheBootGoesOnBesideAStreamOfApplicationCalls) {
    (void)AddDevice(2);
    (void)AddDevice(3);
    ASSERT_EQ(DOV_AddNode(pa.data(), 3), DOV_OK);
    ASSERT_EQ(DOV_BootStart(pa.data(), Write("net.yml", kNetwork).c_str(), 0), DOV_OK);
    std::atomic<bool> done{false};
    std::atomic<unsigned> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            uint32_t size = 0;
            DOV_Msg record{};
            if (DOV_SDOReadData(pa.data(), 3, 0x1000, 0, &record, &size, 0) == DOV_OK) reads.fetch_add(1);
        }
    });
    EXPECT_TRUE(Await(2, DOV_BOOT_NODE_OPERATIONAL));
    EXPECT_TRUE(Await(0, DOV_BOOT_DONE));
    done.store(true);
    reader.join();
    EXPECT_GT(reads.load(), 0u);
}

} // namespace
} // namespace tarnvik::test

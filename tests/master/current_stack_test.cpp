// The master against devices that behave as current device stacks do: they
// ignore SDO requests whose DLC is not 8, answer no guarding request and
// produce a heartbeat instead. Presence is proved by the heartbeat or the
// device type upload, the state comes from the heartbeat, and every SDO
// request on the bus has 8 data bytes.
#include <future>

#include "manual_clock.h"
#include "master/runtime/port.h"
#include "receive_pass.h"
#include "sim_fixture.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {
namespace {

class CurrentStack : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa, 200);
    }
    uint32_t AddDevice(uint8_t id, uint16_t heartbeat_ms = 100) {
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_CURRENT_STACK;
        const uint32_t device = ZSim_AddDevice(ZSim_PortBus(0, 1), id, &options);
        EXPECT_NE(device, 0u);
        EXPECT_EQ(ZSim_DeviceWriteObject(device, 0x1017, 0, &heartbeat_ms, 2), 0u);
        return device;
    }
    static Port &Master() { return PortOf({0, 1}); }
    static NodeRecord *Node(uint8_t id) { return Master().nodes().find(id); }
};

// The port's clock stands still for the whole test (the port's threads use
// it from the start to the board's closing).
class CurrentStackStillClock : public CurrentStack {
protected:
    void SetUp() override {
        Master().use_clock(&clock);
        CurrentStack::SetUp();
    }
    void TearDown() override {
        CurrentStack::TearDown();
        Master().use_clock(nullptr);
    }
    ManualClock clock{1000};
};

TEST_F(CurrentStackStillClock, ANodeThatAnswersOnlySdoIsAddedWithoutWaitingForGuarding) {
    AddDevice(5, 0);  // no heartbeat either
    // The node is proved by the answer to the device type upload, never by a
    // time-out: the call ends while no time passes.
    auto added = std::async(std::launch::async, [&] { return DOV_AddNode(pa.data(), 5); });
    const bool finished = added.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!finished) clock.advance(60000);  // let the call end before failing
    EXPECT_TRUE(finished) << "DOV_AddNode waited for a time-out";
    EXPECT_EQ(added.get(), DOV_OK);
    ASSERT_NE(Node(5), nullptr);
    EXPECT_EQ(Node(5)->NodeState.load(), kNmtPreOperational);  // it serves SDO
    EXPECT_EQ(Node(5)->TxPdoCount, 4);                         // discovery went on
}

TEST_F(CurrentStack, EverySdoRequestHasEightDataBytes) {
    AddDevice(5, 0);
    ASSERT_EQ(DOV_AddNode(pa.data(), 5), DOV_OK);
    DOV_Msg response{};
    uint32_t size = 0;
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 5, 0x1008, 0, &response, &size, 0), DOV_SEG_UPLOAD_OPEN);
    uint16_t code = DOV_SEG_UPLOAD_OPEN;
    while (code == DOV_SEG_UPLOAD_OPEN) code = DOV_SDOReadSegment(pa.data(), 5, &response);
    EXPECT_EQ(code, DOV_OK);
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 5, 0x2000, 0, &response, &size, 1), DOV_BLOCK_UPLOAD_OPEN);
    std::vector<uint8_t> block(889);
    do code = DOV_SDOReadBlock(pa.data(), 5, block.data());
    while (code == DOV_BLOCK_UPLOAD_OPEN);
    EXPECT_EQ(code, DOV_OK);
    ASSERT_EQ(DOV_NMTGuarding(pa.data(), 5, 0, 0, 0), DOV_OK);  // the configuration writes alone
    const uint8_t entry[4] = {0x08, 0x01, 0x00, 0x60};
    ASSERT_EQ(DOV_MappingPDO(pa.data(), 5, 1, 0x185, 1, entry), DOV_OK);
    ASSERT_EQ(DOV_RemovePDO(pa.data(), 5, 0x185), DOV_OK);
    unsigned requests = 0;
    for (const ZSimFrame &frame : TakeSent(0, 1)) {
        if (frame.msg.CobId != 0x605) continue;
        ++requests;
        EXPECT_EQ(frame.msg.Dlc, 8) << std::hex << "request " << int(frame.msg.Data[0]);
    }
    EXPECT_GT(requests, 40u);
}

TEST_F(CurrentStack, ANodeIsProvedByItsHeartbeatAndAStoppedOneIsNotRead) {
    const uint32_t device = AddDevice(6);
    ZSimMisbehaviour mute{};
    mute.flags = ZSIM_MISBEHAVE_MUTE_SDO;
    ASSERT_EQ(ZSim_DeviceSetMisbehaviour(device, &mute), 0u);
    // The heartbeat proves it and gives its state; the device type upload
    // then goes unanswered: the node stays, partly known.
    EXPECT_EQ(DOV_AddNode(pa.data(), 6), DOV_ERR_TIMEOUT);
    ASSERT_NE(Node(6), nullptr);
    EXPECT_EQ(Node(6)->NodeState.load(), kNmtPreOperational);

    const uint32_t stopped = AddDevice(7);
    ASSERT_EQ(ZSim_DeviceSetState(stopped, 0x04), 0u);
    EXPECT_EQ(DOV_AddNode(pa.data(), 7), DOV_ERR_NODE_STOPPED);
    EXPECT_EQ(Node(7)->NodeState.load(), kNmtStopped);

    // Neither guarding reply, heartbeat nor SDO answer: 52.
    const uint32_t silent = AddDevice(8, 0);
    ASSERT_EQ(ZSim_DeviceSetMisbehaviour(silent, &mute), 0u);
    EXPECT_EQ(DOV_AddNode(pa.data(), 8), DOV_ERR_NODE_NO_ANSWER);
    EXPECT_EQ(Node(8), nullptr);
}

TEST_F(CurrentStack, TheStateOfAWatchedNodeIsItsLastHeartbeats) {
    const uint32_t device = AddDevice(5);
    ASSERT_EQ(DOV_AddNode(pa.data(), 5), DOV_OK);
    ASSERT_EQ(DOV_NMTHeartbeat(pa.data(), 5, 100, 350), DOV_OK);
    ASSERT_EQ(ZSim_DeviceSetState(device, 0x05), 0u);
    AwaitCondition([&] { return Node(5)->HeartbeatState.load() == kNmtOperational; });
    TakeSent(0, 1);
    uint8_t state = 0;
    EXPECT_EQ(DOV_NMTGetState(pa.data(), 5, &state), DOV_OK);
    EXPECT_EQ(state, kNmtOperational);
    for (const ZSimFrame &frame : TakeSent(0, 1)) EXPECT_NE(frame.msg.CobId, 0x705u) << "a guarding request";

    // A heartbeat older than the consumer time says nothing: the node is
    // asked, and does not answer.
    ASSERT_EQ(ZSim_DeviceSilenceHeartbeat(device, 1), 0u);
    AwaitCondition([&] { return Master().now() - Node(5)->LastHeartbeat.load() >= 350; });
    EXPECT_EQ(DOV_NMTGetState(pa.data(), 5, &state), DOV_ERR_TIMEOUT);
}

} // namespace
} // namespace tarnvik::test

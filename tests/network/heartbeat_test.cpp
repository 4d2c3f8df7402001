// Watching nodes by their heartbeat through DOV_NMTHeartbeat: the producer
// time written, losses after the consumer time (never before), one report
// per loss, a reset reported, the recorded state following the heartbeat,
// and heartbeat and guarding excluding each other. The port's clock is the
// test's, and the guarding thread is parked, so each pass is the test's.
#include <cstring>
#include <mutex>

#include "manual_clock.h"
#include "master/network/guarding.h"
#include "master/runtime/port.h"
#include "receive_pass.h"
#include "sim_fixture.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {
namespace {

// Devices go on sending heartbeats while the manual clock stands still, and consumer times are
// measured on that clock. A test can therefore place a pass exactly one millisecond before a limit
// or right on it, however long it really takes.
class Heartbeat : public SimulatedBoard {
protected:
    static constexpr uint32_t kStart = 1000;

    // The clock is set before the master starts, so that the times the master records come from
    // the test's clock from the beginning.
    void SetUp() override {
        SimulatedBoard::SetUp();
        port.use_clock(&clock);
        StartMaster(0, 1, pa, 100);
    }
    // The port is only referenced here while clock is a member, so the port must let go of it
    // before the fixture is destroyed. The base class tears down first, so the clock is still
    // there for whatever runs until then.
    void TearDown() override {
        SimulatedBoard::TearDown();
        port.use_clock(nullptr);
    }
    // Plugs a device in and enters it in the master's node table. The check is an EXPECT because
    // ASSERT macros cannot be used in a function that returns a value.
    uint32_t AddDevice(uint8_t id) {
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_NO_TIME_OBJECT;
        options.receive_pdos = options.transmit_pdos = 0;
        const uint32_t device = ZSim_AddDevice(ZSim_PortBus(0, 1), id, &options);
        EXPECT_EQ(DOV_AddNode(pa.data(), id), DOV_OK);
        return device;
    }
    // Watches the node and parks the guarding thread: passes are made by hand.
    void Watch(uint8_t id, uint16_t producer_ms, uint16_t consumer_ms) {
        // The configuration has to come first, since the worker's handle is dereferenced right
        // after it. The parked flag keeps the suspension to one time when a test watches several
        // nodes. A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(DOV_NMTHeartbeat(pa.data(), id, producer_ms, consumer_ms), DOV_OK);
        if (!parked) {
            ASSERT_EQ(SetThreadRunning(port.worker(WorkerRole::Guarding)->Handle.get(), false), DOV_OK);
            parked = true;
        }
    }
    // Waits until the node's heartbeat has been heard (and filed) now.
    void AwaitBeat(uint8_t id) {
        NodeRecord &node = *port.nodes().find(id);
        // Moving the clock by one gives a time no earlier heartbeat can have recorded: from 1000
        // it goes to 1001, and a LastHeartbeat of 1001 proves that a frame came in after this
        // call. The node must be in the table, as the result of find is dereferenced.
        clock.advance(1);
        AwaitCondition([&] { return node.LastHeartbeat.load() == clock.now(); });
    }
    // Unplugs the device and returns the time its last heartbeat was heard
    // (0 for a node the master does not know).
    uint32_t Silence(uint32_t device, uint8_t id) {
        EXPECT_EQ(ZSim_DeviceSetConnected(device, 0), 0u);
        // A heartbeat sent just before the unplugging may still be waiting; after a receive pass
        // it is filed, and LastHeartbeat no longer moves.
        AwaitReceivePass();
        const NodeRecord *node = port.nodes().find(id);
        return node ? node->LastHeartbeat.load() : 0;
    }
    void Pass() { RunGuardingPass(port); }
    // Empties the emergency queue, so each call returns only what was filed since the one before.
    std::vector<DOV_Msg> Emergencies() {
        std::vector<DOV_Msg> records;
        DOV_Msg record{};
        while (DOV_ReadEMCY(pa.data(), &record) == DOV_OK) records.push_back(record);
        return records;
    }
    static bool IsEvent(const DOV_Msg &msg, uint32_t cob_id, uint8_t id, uint8_t event) {
        // The record starts with error code 0x8130, low byte first, and error register 0x11. The
        // node number and the event follow: 0x01 for a lost heartbeat, 0x02 for a reset.
        const uint8_t expected[8] = {0x30, 0x81, 0x11, id, event, 0, 0, 0};
        return msg.CobId == cob_id && msg.Dlc == 8 && msg.Rtr == 0 && std::memcmp(msg.Data, expected, 8) == 0;
    }
    size_t SentOn(uint32_t cob_id) {
        size_t count = 0;
        // TakeSent hands over all frames sent so far, so those with other COB-IDs are lost to
        // later checks too.
        for (const ZSimFrame &frame : TakeSent(0, 1)) count += frame.msg.CobId == cob_id;
        return count;
    }

    ManualClock clock{kStart};
    Port &port = PortOf({0, 1});
    bool parked = false;
};

TEST_F(Heartbeat, TheProducerTimeIsWrittenAndTheNodeWatched) {
    const uint32_t device = AddDevice(5);
    TakeSent(0, 1);
    ASSERT_EQ(DOV_NMTHeartbeat(pa.data(), 5, 10, 50), DOV_OK);
    const auto sent = TakeSent(0, 1);
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].msg.CobId, 0x605u);
    EXPECT_EQ(sent[0].msg.Dlc, 8);
    // An expedited write of two bytes to 0x1017, subindex 0, with the producer time of 10 ms, low
    // byte first.
    const uint8_t write[8] = {0x2B, 0x17, 0x10, 0x00, 10, 0, 0, 0};
    EXPECT_EQ(std::memcmp(sent[0].msg.Data, write, 8), 0);
    uint32_t value = 0, size = 0;
    ASSERT_EQ(ZSim_DeviceReadObject(device, 0x1017, 0, &value, 4, &size), 0u);
    EXPECT_EQ(value, 10u);
    // The consumer time is kept in the master's node record, where the guarding passes test it.
    EXPECT_EQ(port.nodes().find(5)->HeartbeatTime.load(), 50u);
    ASSERT_NE(port.worker(WorkerRole::Guarding), nullptr);  // the port's one guarding thread watches
}

TEST_F(Heartbeat, ASilentNodeIsReportedOnceAfterTheConsumerTimeAndAgainAfterItCameBack) {
    const uint32_t device = AddDevice(5);
    Watch(5, 10, 50);
    AwaitBeat(5);
    const uint32_t last = Silence(device, 5);
    TakeSent(0, 1);
    // Puts the clock at last + 49. With the last heartbeat at 1001 this is 1050, and the step of 1
    // below makes it 1051, exactly 50 ms after it: the limit itself already counts as a loss.
    clock.advance(last + 49 - clock.now());
    Pass();
    EXPECT_TRUE(Emergencies().empty());  // not before the consumer time
    clock.advance(1);
    Pass();
    auto records = Emergencies();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(IsEvent(records[0], 0x85, 5, 0x01));
    EXPECT_EQ(SentOn(0x85), 1u);  // the same frame on the bus
    // Each step is a full consumer time, so a master that did not remember the loss would report
    // it five more times.
    for (int i = 0; i < 5; ++i) {
        clock.advance(50);
        Pass();
    }
    EXPECT_TRUE(Emergencies().empty());  // once per loss

    // Heard again, then silent again: a second report.
    ASSERT_EQ(ZSim_DeviceSetConnected(device, 1), 0u);
    AwaitBeat(5);
    // A heartbeat clears the flag, and only that allows the next loss to be reported.
    EXPECT_FALSE(port.nodes().find(5)->HeartbeatLost.load());
    const uint32_t again = Silence(device, 5);
    // The new limit counts from the last heartbeat after the return, not from the first loss.
    clock.advance(again + 50 - clock.now());
    Pass();
    records = Emergencies();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(IsEvent(records[0], 0x85, 5, 0x01));
}

TEST_F(Heartbeat, ANodeThatResetsByItselfIsReported) {
    const uint32_t device = AddDevice(5);
    // With a consumer time of 1000 ms and a clock that hardly moves, no loss can mix with the
    // reset report.
    Watch(5, 10, 1000);
    AwaitBeat(5);
    EXPECT_EQ(port.nodes().find(5)->NodeState.load(), kNmtPreOperational);
    TakeSent(0, 1);
    ASSERT_EQ(ZSim_DevicePowerCycle(device), 0u);  // boot-up frame, state 0
    // The receiving side only marks the reboot in the node record; the guarding pass turns the
    // mark into an emergency, so the mark must be there before Pass runs.
    AwaitCondition([&] { return port.nodes().find(5)->RebootSeen.load(); });
    Pass();
    const auto records = Emergencies();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(IsEvent(records[0], 0x85, 5, 0x02));
    EXPECT_EQ(SentOn(0x85), 0u);  // filed only: the node announced itself
}

TEST_F(Heartbeat, TheRecordedStateFollowsTheHeartbeat) {
    const uint32_t device = AddDevice(5);
    Watch(5, 5, 1000);
    ASSERT_EQ(ZSim_DeviceSetState(device, 0x04), 0u);  // stopped by itself
    // No NMT command was sent by the master; the state in the heartbeat alone changes the record.
    AwaitCondition([&] { return port.nodes().find(5)->NodeState.load() == kNmtStopped; });
    DOV_Msg response{};
    uint32_t size = 0;
    // The refusal rests on that recorded state, so the SDO service depends on the heartbeat being
    // followed.
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 5, 0x1000, 0, &response, &size, 0), DOV_ERR_NODE_STOPPED);
    ASSERT_EQ(ZSim_DeviceSetState(device, 0x05), 0u);
    AwaitCondition([&] { return port.nodes().find(5)->NodeState.load() == kNmtOperational; });
    uint8_t state = 0;
    ASSERT_EQ(DOV_NMTGetState(pa.data(), 5, &state), DOV_OK);
    EXPECT_EQ(state, 0x05);
}

TEST_F(Heartbeat, ConsumerTimeZeroEndsTheWatchAndSoDoesRemoval) {
    const uint32_t stopped = AddDevice(5);
    const uint32_t removed = AddDevice(6);
    Watch(5, 10, 50);
    Watch(6, 10, 50);
    // The device still produces every 10 ms; only the master's watch ends.
    ASSERT_EQ(DOV_NMTHeartbeat(pa.data(), 5, 10, 0), DOV_OK);
    ASSERT_EQ(DOV_RemoveNode(pa.data(), 6), DOV_OK);
    Silence(stopped, 5);
    // Node 6 is no longer in the table, so this just unplugs the device and returns 0.
    Silence(removed, 6);
    // 1000 ms is twenty consumer times, so a watch left over on either node would report in this
    // pass.
    clock.advance(1000);
    Pass();
    EXPECT_TRUE(Emergencies().empty());
    EXPECT_EQ(port.nodes().find(5)->HeartbeatTime.load(), 0u);
}

TEST_F(Heartbeat, GuardingAndHeartbeatExcludeEachOther) {
    AddDevice(5);
    AddDevice(6);
    ASSERT_EQ(DOV_NMTGuarding(pa.data(), 5, 100, 3, 100), DOV_OK);
    TakeSent(0, 1);
    // The first method configured keeps the node, and the second is refused in both directions:
    // guarding before heartbeat on node 5, heartbeat before guarding on node 6.
    EXPECT_EQ(DOV_NMTHeartbeat(pa.data(), 5, 10, 50), DOV_ERR_WATCHED_OTHERWISE);
    ASSERT_EQ(DOV_NMTHeartbeat(pa.data(), 6, 10, 50), DOV_OK);
    TakeSent(0, 1);
    EXPECT_EQ(DOV_NMTGuarding(pa.data(), 6, 100, 3, 100), DOV_ERR_WATCHED_OTHERWISE);
    EXPECT_TRUE(TakeSent(0, 1).empty());  // nothing sent for either refusal
    // Without a consumer time or a guard period nothing conflicts.
    EXPECT_EQ(DOV_NMTHeartbeat(pa.data(), 5, 10, 0), DOV_OK);
    EXPECT_EQ(DOV_NMTGuarding(pa.data(), 6, 100, 3, 0), DOV_OK);
}

TEST_F(Heartbeat, ARefusedWriteChangesNothing) {
    const uint32_t device = AddDevice(5);
    // Without the object the device aborts the SDO write. The consumer time is not taken over in
    // that case and stays 0.
    ASSERT_EQ(ZSim_DeviceRemoveObject(device, 0x1017, ZSIM_WHOLE_OBJECT), 0u);
    EXPECT_EQ(DOV_NMTHeartbeat(pa.data(), 5, 10, 50), DOV_ERR_NODE_ABORTED);
    EXPECT_EQ(port.nodes().find(5)->HeartbeatTime.load(), 0u);
    EXPECT_EQ(DOV_NMTHeartbeat(pa.data(), 9, 10, 50), DOV_ERR_NODE_UNKNOWN);
    EXPECT_EQ(DOV_NMTHeartbeat(pa.data(), 0, 10, 50), DOV_ERR_NODE_ID);
    std::array<uint8_t, 2> idle{0, 2};
    EXPECT_EQ(DOV_NMTHeartbeat(idle.data(), 5, 10, 50), DOV_ERR_NOT_RUNNING);
}

TEST_F(Heartbeat, ThirtyTwoNodesWatchedByThePortsOneThread) {
    std::vector<uint32_t> devices;
    for (uint8_t id = 1; id <= 32; ++id) {
        devices.push_back(AddDevice(id));
        Watch(id, 10, 100);
    }
    ThreadObject *thread = port.worker(WorkerRole::Guarding).get();
    // Starts after all nodes are watched, so each has been heard at least once before the devices
    // are unplugged.
    for (uint8_t id = 1; id <= 32; ++id) AwaitBeat(id);
    for (uint32_t device : devices) ASSERT_EQ(ZSim_DeviceSetConnected(device, 0), 0u);
    AwaitReceivePass();
    // No recorded heartbeat can be later than the present clock, so 100 ms more reaches the limit
    // for all 32 nodes, whenever each was last heard.
    clock.advance(100);
    Pass();
    const auto records = Emergencies();
    ASSERT_EQ(records.size(), 32u);
    // One pass files the losses in the order the nodes were added, here also the order of their
    // numbers. Record 0 belongs to node 1 on 0x81, record 31 to node 32 on 0xA0.
    for (uint8_t id = 1; id <= 32; ++id) EXPECT_TRUE(IsEvent(records[id - 1], 0x80u + id, id, 0x01)) << int(id);
    EXPECT_EQ(port.worker(WorkerRole::Guarding).get(), thread);
}

// The thread itself, on the test's clock, without parking it.
TEST_F(Heartbeat, TheGuardingThreadReportsALossWhenTheClockGetsThere) {
    const uint32_t device = AddDevice(5);
    ASSERT_EQ(DOV_NMTHeartbeat(pa.data(), 5, 10, 50), DOV_OK);
    AwaitBeat(5);
    const uint32_t last = Silence(device, 5);
    // The clock is moved once, right to the limit, and then stands still; no Pass is called, so
    // the report can only come from the running thread.
    clock.advance(last + 50 - clock.now());
    DOV_Msg record{};
    ASSERT_TRUE(AwaitCondition([&] { return DOV_ReadEMCY(pa.data(), &record) == DOV_OK; }));
    EXPECT_TRUE(IsEvent(record, 0x85, 5, 0x01));
}

} // namespace
} // namespace tarnvik::test

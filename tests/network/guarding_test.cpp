// Node guarding of a simulated slave device through DOV_NMTGuarding and the
// port's guarding thread.
#include "manual_clock.h"
#include "network_fixture.h"
#include "receive_pass.h"

namespace tarnvik::test {
namespace {

// For node 5 these are 0x605, on which the master's SDO requests to the node go out, and 0x705,
// which carries both the guarding remote frames and the node's replies.
constexpr uint32_t kRequest = 0x600 + kDeviceId;
constexpr uint32_t kGuard = 0x700 + kDeviceId;

using Guarding = DeviceNode;

TEST_F(Guarding, ConfigurationWritesTheNodeObjectsAndSetsTheTimers) {
    struct Case {
        uint16_t guard_time;
        uint8_t factor;
        uint32_t period, life_time;
    };
    // Factor 0 makes the life time the guard time; period 0 leaves the node
    // unguarded.
    for (Case c : {Case{100, 3, 100, 300}, Case{50, 0, 50, 50}, Case{40, 2, 0, 80}}) {
        SCOPED_TRACE(c.guard_time);
        sent.clear();
        TakeSent(0, 1);
        ASSERT_EQ(DOV_NMTGuarding(pa.data(), kDeviceId, c.guard_time, c.factor, c.period), DOV_OK);
        EXPECT_EQ(Node().GuardPeriod.load(), c.period);
        EXPECT_EQ(Node().LifeTime.load(), c.life_time);
        const ZSimFrame *request = SentUntil([](const DOV_Msg &msg) { return msg.CobId == kGuard; }, 100);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->msg.Rtr, 1);
        EXPECT_EQ(request->msg.Dlc, 0);
        std::vector<DOV_Msg> writes;
        for (const ZSimFrame &frame : sent)
            if (frame.msg.CobId == kRequest) writes.push_back(frame.msg);
        ASSERT_EQ(writes.size(), 2u);
        const uint8_t factor[8] = {0x2F, 0x0D, 0x10, 0x00, c.factor, 0, 0, 0};
        const uint8_t guard_time[8] = {0x2B, 0x0C, 0x10, 0x00, uint8_t(c.guard_time), uint8_t(c.guard_time >> 8), 0, 0};
        EXPECT_EQ(writes[0].Dlc, 8);  // every SDO request has 8 data bytes
        EXPECT_EQ(std::memcmp(writes[0].Data, factor, 8), 0);
        EXPECT_EQ(writes[1].Dlc, 8);
        EXPECT_EQ(std::memcmp(writes[1].Data, guard_time, 8), 0);
        uint32_t value = 0, size = 0;
        ASSERT_EQ(ZSim_DeviceReadObject(device, 0x100C, 0, &value, 4, &size), 0u);
        EXPECT_EQ(value, c.guard_time);
        value = 0;
        ASSERT_EQ(ZSim_DeviceReadObject(device, 0x100D, 0, &value, 4, &size), 0u);
        EXPECT_EQ(value, c.factor);
    }
}

TEST_F(Guarding, AnAnsweringNodeStaysGuardedAndAnUnpluggedOneIsLostOnce) {
    ASSERT_EQ(DOV_NMTGuarding(pa.data(), kDeviceId, 20, 3, 20), DOV_OK);  // life time 60 ms
    // The predicate looks at the whole vector and not at the frame it is handed, so what comes
    // back is the first frame of the batch that brought the count to five.
    const ZSimFrame *fifth = SentUntil([&](const DOV_Msg &) { return Count(sent, kGuard) >= 5; }, 1000);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(Node().GuardPeriod.load(), 20u);  // three life times and still guarded
    // Five requests span four periods of 20 ms; one millisecond of tolerance for each leaves 4 *
    // 19 = 76 ms as the lower bound.
    EXPECT_GE(fifth->time_us - sent.front().time_us, 4 * 19000u);
    DOV_Msg record{};
    EXPECT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_ERR_NO_EMCY);

    // Read before the disconnect, so that a loss caused by it has a later time and the unsigned
    // differences below do not wrap.
    const uint64_t unplugged = ZSim_Now();
    ASSERT_EQ(ZSim_DeviceSetConnected(device, 0), 0u);
    const ZSimFrame *loss = SentUntil([](const DOV_Msg &msg) { return msg.CobId == 0x85; }, 500);
    ASSERT_NE(loss, nullptr);
    // Copied at once, since loss points into sent and the push_back calls further down may
    // reallocate the vector.
    const uint64_t lost_at = loss->time_us;
    EXPECT_TRUE(IsLifeGuardRecord(loss->msg, 0x85));
    // The last answer came at most one period before the unplugging.
    EXPECT_GE(lost_at - unplugged, (60 - 20 - 3) * 1000u);
    // At the latest the whole life time of 60 ms runs from the unplugging, with 80 ms on top for
    // delays of the threads.
    EXPECT_LE(lost_at - unplugged, (60 + 80) * 1000u);
    // The loss sets the period to 0, and that ends the polling until DOV_NMTGuarding sets a new
    // one.
    EXPECT_EQ(Node().GuardPeriod.load(), 0u);
    ASSERT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_OK);
    EXPECT_TRUE(IsLifeGuardRecord(record, 0x85));

    // No request after the loss, plugged back or not, until guarding is
    // configured again.
    ASSERT_EQ(ZSim_DeviceSetConnected(device, 1), 0u);
    for (const ZSimFrame &frame : TakeSent(0, 1)) sent.push_back(frame);
    // Count takes only frames later than lost_at, so the requests from before the loss can stay in
    // sent.
    EXPECT_EQ(Count(sent, kGuard, lost_at), 0u);
    EXPECT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_ERR_NO_EMCY);  // the master filed nothing more
    sent.clear();
    ASSERT_EQ(DOV_NMTGuarding(pa.data(), kDeviceId, 20, 3, 20), DOV_OK);
    ASSERT_NE(SentUntil([&](const DOV_Msg &) { return Count(sent, kGuard) >= 3; }, 1000), nullptr);
    EXPECT_EQ(Node().GuardPeriod.load(), 20u);
    EXPECT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_ERR_NO_EMCY);
}

TEST_F(Guarding, AStateQueryReportsTheReplyToItsOwnRequest) {
    // Replies to the guarding thread's requests pile up unread meanwhile.
    ASSERT_EQ(DOV_NMTGuarding(pa.data(), kDeviceId, 5, 200, 5), DOV_OK);
    // The life time is 5 * 200 = 1000 ms, so a slow test run does not easily lose the node while
    // ten requests go out.
    ASSERT_NE(SentUntil([&](const DOV_Msg &) { return Count(sent, kGuard) >= 10; }, 2000), nullptr);
    // The replies collected so far carry the earlier state; a query answered from one of them
    // would not give 0x05.
    ASSERT_EQ(ZSim_DeviceSetState(device, 0x05), 0u);  // the node goes operational by itself
    for (int query = 0; query < 3; ++query) {
        uint8_t state = 0;
        ASSERT_EQ(DOV_NMTGetState(pa.data(), kDeviceId, &state), DOV_OK);
        // The plain state is expected: the toggle bit, 0x80 in a guarding reply, must not appear
        // in it.
        EXPECT_EQ(state, 0x05) << "query " << query;
    }
    EXPECT_EQ(Node().GuardPeriod.load(), 5u);  // guarding went on
}

TEST_F(Guarding, FailedConfigurationsLeaveTheNodeUnguarded) {
    std::array<uint8_t, 2> other_port{0, 2}, inactive_board{1, 1};
    ASSERT_EQ(DOV_NMTGuarding(other_port.data(), kDeviceId, 20, 3, 20), DOV_ERR_NOT_RUNNING);
    ASSERT_EQ(DOV_NMTGuarding(inactive_board.data(), kDeviceId, 20, 3, 20), DOV_ERR_BOARD_NOT_ACTIVE);
    ASSERT_EQ(DOV_NMTGuarding(nullptr, kDeviceId, 20, 3, 20), DOV_ERR_BAD_PORT);
    for (uint8_t id : {0, 128}) EXPECT_EQ(DOV_NMTGuarding(pa.data(), id, 20, 3, 20), DOV_ERR_NODE_ID);
    // Node 6 is a valid number but is not in the node table, which gives a different code from 0
    // and 128.
    EXPECT_EQ(DOV_NMTGuarding(pa.data(), 6, 20, 3, 20), DOV_ERR_NODE_UNKNOWN);
    EXPECT_EQ(TakeSent(0, 1).size(), 0u);

    ZSimMisbehaviour mute{};
    mute.flags = ZSIM_MISBEHAVE_MUTE_SDO;
    ASSERT_EQ(ZSim_DeviceSetMisbehaviour(device, &mute), 0u);
    // The first SDO write gets no answer. Period and life time must then both stay 0, and no
    // guarding request may go out.
    EXPECT_EQ(DOV_NMTGuarding(pa.data(), kDeviceId, 20, 3, 20), DOV_ERR_TIMEOUT);
    EXPECT_EQ(Node().GuardPeriod.load(), 0u);
    EXPECT_EQ(Node().LifeTime.load(), 0u);
    EXPECT_EQ(Count(TakeSent(0, 1), kGuard), 0u);
    ASSERT_EQ(ZSim_DeviceSetMisbehaviour(device, nullptr), 0u);

    ASSERT_EQ(DOV_NMTChangeState(pa.data(), kDeviceId, 0x02), DOV_OK);  // stopped: no SDO
    // Drops the NMT command frame, so that the next count covers only what the refused call sends.
    TakeSent(0, 1);
    EXPECT_EQ(DOV_NMTGuarding(pa.data(), kDeviceId, 20, 3, 20), DOV_ERR_NODE_STOPPED);
    EXPECT_EQ(TakeSent(0, 1).size(), 0u);
}

// The guarding loop on a clock the test moves: it parks with nothing due
// once it has seen the master stopped, and time passes only when told.
class GuardingOnManualClock : public Guarding {
protected:
    void TearDown() override {
        Guarding::TearDown();  // the port's threads end before the clock goes
        Master().use_clock(nullptr);
    }
    ManualClock clock{5000};
};

TEST_F(GuardingOnManualClock, WhileTheMasterIsStoppedNothingIsPolledAndNothingLost) {
    Port &master = Master();
    master.use_clock(&clock);
    ASSERT_EQ(DOV_NMTGuarding(pa.data(), kDeviceId, 20, 3, 20), DOV_OK);  // life time 60 ms
    ASSERT_NE(SentUntil([](const DOV_Msg &msg) { return msg.CobId == kGuard; }, 2000), nullptr);
    AwaitReceivePass();  // the node's answer is filed: its time is the clock's now
    ASSERT_EQ(ZSim_DeviceSetConnected(device, 0), 0u);
    // The state byte alone, as the workers see it between a stop and a start.
    NodeRecord &node = Node();
    uint64_t parked = clock.open_ended_waits();
    master.set_running(false);
    master.worker_event(WorkerRole::Guarding).notify();
    ASSERT_TRUE(clock.await_open_ended_wait(parked));
    TakeSent(0, 1);
    // Two life times pass; the loop wakes for it and parks again.
    parked = clock.open_ended_waits();
    clock.advance(120);
    ASSERT_TRUE(clock.await_open_ended_wait(parked));
    EXPECT_EQ(TakeSent(0, 1).size(), 0u);
    EXPECT_EQ(node.GuardPeriod.load(), 20u);
    // Running again, the node's life time has long passed: lost at the first
    // pass, whose life test comes before any request.
    sent.clear();
    master.set_running(true);
    master.worker_event(WorkerRole::Guarding).notify();  // as the thread's resumption would
    const ZSimFrame *loss = SentUntil([](const DOV_Msg &msg) { return msg.CobId == 0x85; }, 2000);
    ASSERT_NE(loss, nullptr);
    EXPECT_EQ(Count(sent, kGuard), 0u);
}

TEST_F(Guarding, TheGuardingThreadIsParkedWithTheMasterAndResumedWithIt) {
    ASSERT_EQ(DOV_NMTGuarding(pa.data(), kDeviceId, 20, 3, 20), DOV_OK);
    ThreadObject *thread = Master().worker(WorkerRole::Guarding).get();
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    // The shutdown suspends the thread without ending it, and the next DOV_InitMaster takes the
    // count back to 0.
    EXPECT_EQ(thread->Handle->suspend_count(), 1u);
    auto config = MasterConfig();
    ASSERT_EQ(DOV_InitMaster(pa.data(), config.data(), 100), DOV_OK);
    EXPECT_EQ(thread->Handle->suspend_count(), 0u);
    ASSERT_EQ(DOV_AddNode(pa.data(), kDeviceId), DOV_OK);
    TakeSent(0, 1);
    ASSERT_EQ(DOV_NMTGuarding(pa.data(), kDeviceId, 20, 3, 20), DOV_OK);
    // Guarding goes on in the same thread object; configuring it a second time created no new one.
    EXPECT_EQ(Master().worker(WorkerRole::Guarding).get(), thread);
    sent.clear();
    EXPECT_NE(SentUntil([&](const DOV_Msg &) { return Count(sent, kGuard) >= 3; }, 1000), nullptr);
}

} // namespace
} // namespace tarnvik::test

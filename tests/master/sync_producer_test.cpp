// SYNC production: the SYNC pass against a clock the test moves (the SYNC
// thread parked, so each pass is the test's), and the SYNC thread itself on
// the system clock.
#include <map>
#include <mutex>

#include "manual_clock.h"
#include "master/runtime/port.h"
#include "master/runtime/sync_list.h"
#include "receive_pass.h"
#include "sim_fixture.h"

namespace tarnvik::test {
namespace {

std::map<uint32_t, std::vector<ZSimFrame>> SentByCobId() {
    std::map<uint32_t, std::vector<ZSimFrame>> by_id;
    std::vector<ZSimFrame> frames(ZSim_SentCount(0, 1) + 64);
    frames.resize(ZSim_TakeSent(0, 1, frames.data(), static_cast<uint32_t>(frames.size())));
    for (const ZSimFrame &frame : frames) by_id[frame.msg.CobId].push_back(frame);
    return by_id;
}

class SyncPass : public SimulatedBoard {
protected:
    static constexpr uint32_t kStart = 1000;

    void SetUp() override {
        SimulatedBoard::SetUp();
        port.use_clock(&clock);
        StartMaster(0, 1, pa);
        ASSERT_EQ(SetThreadRunning(port.worker(WorkerRole::Sync)->Handle.get(), false), DOV_OK);
        TakeSent(0, 1);
    }
    void TearDown() override {
        SimulatedBoard::TearDown();
        port.use_clock(nullptr);
    }
    // Moves the clock on 1 ms at a time, with one pass after each step, and
    // returns the frames sent meanwhile, stamped with the clock.
    std::map<uint32_t, std::vector<uint32_t>> Run(uint32_t ms) {
        std::map<uint32_t, std::vector<uint32_t>> sent;
        for (uint32_t i = 0; i < ms; ++i) {
            clock.advance(1);
            RunSyncPass(port);
            for (auto &[cob_id, frames] : SentByCobId())
                for (size_t n = 0; n < frames.size(); ++n) sent[cob_id].push_back(clock.now() - kStart);
        }
        return sent;
    }
    size_t SyncEntries() {
        std::lock_guard lock(port.lists_mutex());
        return port.sync_list().size();
    }

    ManualClock clock{kStart};
    Port &port = PortOf({0, 1});
};

TEST_F(SyncPass, SeveralCobIdsEachOnItsOwnSchedule) {
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 10), DOV_OK);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x81, 100), DOV_OK);
    auto sent = Run(1000);
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0x80].size(), 100u);
    ASSERT_EQ(sent[0x81].size(), 10u);
    for (size_t i = 0; i < sent[0x80].size(); ++i) EXPECT_EQ(sent[0x80][i], 10 * (i + 1));
    for (size_t i = 0; i < sent[0x81].size(); ++i) EXPECT_EQ(sent[0x81][i], 100 * (i + 1));
}

TEST_F(SyncPass, FramesCarryNoDataAndTheFormatFollowsTheIdentifier) {
    for (uint32_t cob_id : {0x80u, 0x7FFu, 0x800u, 0x1FFFFFFFu}) ASSERT_EQ(DOV_SendSYNC(pa.data(), cob_id, 5), DOV_OK);
    clock.advance(5);
    RunSyncPass(port);
    auto sent = SentByCobId();
    ASSERT_EQ(sent.size(), 4u);
    for (auto &[cob_id, frames] : sent) {
        const DOV_Msg &msg = frames.front().msg;
        EXPECT_EQ(msg.Format, cob_id > 0x7FF ? 1 : 0) << std::hex << cob_id;
        EXPECT_EQ(msg.Rtr, 0);
        EXPECT_EQ(msg.Dlc, 0);  // no counter byte
    }
}

TEST_F(SyncPass, IdentifiersNoFrameCanCarryAreRefused) {
    for (uint32_t cob_id : {0x20000000u, 0x80000080u, 0xFFFFFFFFu})
        EXPECT_EQ(DOV_SendSYNC(pa.data(), cob_id, 5), DOV_ERR_ARGUMENT) << std::hex << cob_id;
    EXPECT_EQ(SyncEntries(), 1u);  // nothing recorded
    // Production of good identifiers is not disturbed.
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 5), DOV_OK);
    EXPECT_EQ(Run(10)[0x80].size(), 2u);
}

TEST_F(SyncPass, PeriodZeroRemovesTheEntryAndNothingIsEverSentForCobIdZero) {
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 2), DOV_OK);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0, 1), DOV_OK);     // only the sentinel's period
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x90, 0), DOV_OK);  // never produced: inserted, then dropped
    auto sent = Run(4);
    EXPECT_EQ(sent[0x80].size(), 2u);
    EXPECT_EQ(sent.count(0), 0u);
    EXPECT_EQ(sent.count(0x90), 0u);
    EXPECT_EQ(SyncEntries(), 2u);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 0), DOV_OK);
    EXPECT_TRUE(Run(10).empty());
    std::lock_guard lock(port.lists_mutex());
    ASSERT_EQ(port.sync_list().size(), 1u);  // only the sentinel is left
    EXPECT_EQ(port.sync_list().front().Period, 1u);
}

TEST_F(SyncPass, NewPeriodCountsFromTheLastSend) {
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 100), DOV_OK);
    EXPECT_EQ(Run(100)[0x80], std::vector<uint32_t>{100});
    Run(50);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 500), DOV_OK);
    EXPECT_TRUE(Run(449).empty());
    EXPECT_EQ(Run(1)[0x80], std::vector<uint32_t>{600});
}

TEST_F(SyncPass, PeriodsSurviveTheWrapOfTheTickCount) {
    clock.advance(0xFFFFFFFFu - 90 - clock.now());
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 20), DOV_OK);
    const uint32_t first = clock.now();
    std::vector<uint32_t> times;
    for (int i = 0; i < 200; ++i) {
        clock.advance(1);
        RunSyncPass(port);
        if (ZSim_SentCount(0, 1) != 0) {
            TakeSent(0, 1);
            times.push_back(clock.now() - first);
        }
    }
    EXPECT_EQ(times, (std::vector<uint32_t>{20, 40, 60, 80, 100, 120, 140, 160, 180, 200}));
}

TEST_F(SyncPass, RefusedFramesAreLostAndProductionGoesOn) {
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 5), DOV_OK);
    ZSim_FailAlways(ZSIM_CAN_SendMsg, 77);
    EXPECT_TRUE(Run(5).empty());
    ZSim_FailAlways(ZSIM_CAN_SendMsg, 0);
    // The refused frame's period counts from the refusal.
    EXPECT_TRUE(Run(4).empty());
    EXPECT_EQ(Run(1)[0x80].size(), 1u);
}

using SyncProducer = SimulatedBoard;

TEST_F(SyncProducer, TheSyncThreadProducesOnTime) {
    StartMaster(0, 1, pa);
    TakeSent(0, 1);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 10), DOV_OK);
    AwaitCondition([] { return ZSim_SentCount(0, 1) >= 6; });
    auto frames = SentByCobId()[0x80];
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(frames[i].time_us - frames[i - 1].time_us, 9000u) << "frame " << i;
}

TEST_F(SyncProducer, RequestCodes) {
    StartMaster(0, 1, pa);
    ZSim_SetBoardsPresent(0x02);
    EXPECT_EQ(DOV_SendSYNC(pa.data(), 0x80, 10), DOV_ERR_BOARD_NOT_ACTIVE);
    ZSim_SetBoardsPresent(0x03);  // back, but its ports must be initialised again
    ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
    ASSERT_EQ(DOV_InitPort(0, 1, pa.data()), DOV_OK);
    std::array<uint8_t, 2> idle{0, 2};
    EXPECT_EQ(DOV_SendSYNC(idle.data(), 0x80, 10), DOV_ERR_NOT_RUNNING);
    ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    TakeSent(0, 1);
    EXPECT_EQ(DOV_SendSYNC(pa.data(), 0x80, 10), DOV_ERR_NOT_RUNNING);
    EXPECT_EQ(PortOf({0, 1}).worker(WorkerRole::Sync)->Handle->suspend_count(), 1u);  // parked: sends nothing
}

TEST_F(SyncProducer, ChangesFromTheApplicationRaceNothingWithTheLoop) {
    StartMaster(0, 1, pa);
    // Many inserts, period changes and removals while the loop sends and
    // frees entries; run under the thread sanitizer this shows any race.
    for (int round = 0; round < 200; ++round) {
        const uint32_t cob_id = 0x80 + round % 16;
        ASSERT_EQ(DOV_SendSYNC(pa.data(), cob_id, round % 3), DOV_OK);
    }
    for (uint32_t cob_id = 0x80; cob_id < 0x90; ++cob_id) ASSERT_EQ(DOV_SendSYNC(pa.data(), cob_id, 0), DOV_OK);
    Port &port = PortOf({0, 1});
    AwaitCondition([&] {
        std::lock_guard lock(port.lists_mutex());
        return port.sync_list().size() == 1u;
    });
}

} // namespace
} // namespace tarnvik::test

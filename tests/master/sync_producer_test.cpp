// SYNC production on the bus.
#include <map>

#include "master/runtime/master_record.h"
#include "master/runtime/slot_tables.h"
#include "platform/platform.h"
#include "sim_fixture.h"

namespace tarnvik::test {
namespace {

class SyncProducer : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa);
        TakeSent(0, 1);
    }
    std::map<uint32_t, std::vector<ZSimFrame>> SentByCobId() {
        std::map<uint32_t, std::vector<ZSimFrame>> by_id;
        for (const ZSimFrame &frame : TakeSent(0, 1)) by_id[frame.msg.CobId].push_back(frame);
        return by_id;
    }
    PortMaster &Master() { return *RunningMaster(1); }
};

TEST_F(SyncProducer, SeveralCobIdsEachOnItsOwnSchedule) {
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 10), DOV_OK);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x81, 100), DOV_OK);
    platform::sleep_ms(1000);
    auto sent = SentByCobId();
    ASSERT_EQ(sent.size(), 2u);
    // Each period counts from the previous send, so delays add up: a little
    // less than 1000 / period frames.
    EXPECT_GE(sent[0x80].size(), 60u);
    EXPECT_LE(sent[0x80].size(), 101u);
    EXPECT_GE(sent[0x81].size(), 7u);
    EXPECT_LE(sent[0x81].size(), 10u);
    for (auto &[cob_id, frames] : sent) {
        const uint64_t period_us = cob_id == 0x80 ? 10000 : 100000;
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_GE(frames[i].time_us - frames[i - 1].time_us, period_us - 1000) << "frame " << i;
        const DOV_Msg &msg = frames.front().msg;
        EXPECT_EQ(msg.Format, 0);
        EXPECT_EQ(msg.Rtr, 0);
        EXPECT_EQ(msg.Dlc, 0);  // no counter byte
    }
}

TEST_F(SyncProducer, IdentifiersAboveEleventBitsUseTheExtendedFormat) {
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x7FF, 5), DOV_OK);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x800, 5), DOV_OK);
    platform::sleep_ms(40);
    auto sent = SentByCobId();
    ASSERT_FALSE(sent[0x7FF].empty());
    ASSERT_FALSE(sent[0x800].empty());
    EXPECT_EQ(sent[0x7FF].front().msg.Format, 0);
    EXPECT_EQ(sent[0x800].front().msg.Format, 1);
}

TEST_F(SyncProducer, PeriodZeroRemovesTheEntryAndNothingIsEverSentForCobIdZero) {
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 2), DOV_OK);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0, 1), DOV_OK);      // only the sentinel's period
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x90, 0), DOV_OK);   // never produced: inserted, then dropped
    platform::sleep_ms(20);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 0), DOV_OK);
    platform::sleep_ms(10);
    {
        std::lock_guard lock(Master().ListsMutex);
        ASSERT_EQ(Master().Sync.size(), 1u);  // only the sentinel is left
        EXPECT_EQ(Master().Sync.front().Period, 1u);
    }
    auto sent = SentByCobId();
    EXPECT_FALSE(sent[0x80].empty());
    EXPECT_EQ(sent.count(0), 0u);
    EXPECT_EQ(sent.count(0x90), 0u);
    platform::sleep_ms(20);
    EXPECT_EQ(ZSim_SentCount(0, 1), 0u);
}

TEST_F(SyncProducer, NewPeriodCountsFromTheLastSend) {
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 100), DOV_OK);
    while (ZSim_SentCount(0, 1) == 0) platform::sleep_ms(1);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 500), DOV_OK);
    platform::sleep_ms(700);
    auto frames = SentByCobId()[0x80];
    ASSERT_EQ(frames.size(), 2u);
    const uint64_t gap = frames[1].time_us - frames[0].time_us;
    EXPECT_GE(gap, 499000u);
    EXPECT_LE(gap, 560000u);
}

TEST_F(SyncProducer, PeriodsSurviveTheWrapOfTheTickCount) {
    platform::set_tick_start(0xFFFFFFFFu - 100);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 20), DOV_OK);
    platform::sleep_ms(300);
    auto frames = SentByCobId()[0x80];
    platform::set_tick_start(0);
    ASSERT_GE(frames.size(), 10u);
    for (size_t i = 1; i < frames.size(); ++i) {
        const uint64_t gap = frames[i].time_us - frames[i - 1].time_us;
        EXPECT_GE(gap, 19000u) << "frame " << i;
        EXPECT_LE(gap, 60000u) << "frame " << i;
    }
}

TEST_F(SyncProducer, RefusedFramesAreLostAndProductionGoesOn) {
    ZSim_FailAlways(ZSIM_CAN_SendMsg, 77);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 5), DOV_OK);
    platform::sleep_ms(30);
    ZSim_FailAlways(ZSIM_CAN_SendMsg, 0);
    EXPECT_EQ(ZSim_SentCount(0, 1), 0u);
    platform::sleep_ms(30);
    EXPECT_GT(ZSim_SentCount(0, 1), 0u);
}

TEST_F(SyncProducer, RequestCodes) {
    ZSim_SetBoardsPresent(0x02);
    EXPECT_EQ(DOV_SendSYNC(pa.data(), 0x80, 10), DOV_ERR_BOARD_NOT_ACTIVE);
    ZSim_SetBoardsPresent(0x03);  // back, but its ports must be initialised again
    ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
    ASSERT_EQ(DOV_InitPort(0, 1, pa.data()), DOV_OK);
    std::array<uint8_t, 2> idle{0, 2};
    EXPECT_EQ(DOV_SendSYNC(idle.data(), 0x80, 10), DOV_ERR_NOT_RUNNING);
    ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    EXPECT_EQ(DOV_SendSYNC(pa.data(), 0x80, 10), DOV_ERR_NOT_RUNNING);
    platform::sleep_ms(20);
    EXPECT_EQ(ZSim_SentCount(0, 1), 0u);
}

TEST_F(SyncProducer, ChangesFromTheApplicationRaceNothingWithTheLoop) {
    // Many inserts, period changes and removals while the loop sends and
    // frees entries; run under the thread sanitizer this shows any race.
    for (int round = 0; round < 200; ++round) {
        const uint32_t cob_id = 0x80 + round % 16;
        ASSERT_EQ(DOV_SendSYNC(pa.data(), cob_id, round % 3), DOV_OK);
        if (round % 20 == 0) platform::sleep_ms(1);
    }
    for (uint32_t cob_id = 0x80; cob_id < 0x90; ++cob_id) ASSERT_EQ(DOV_SendSYNC(pa.data(), cob_id, 0), DOV_OK);
    platform::sleep_ms(10);
    std::lock_guard lock(Master().ListsMutex);
    EXPECT_EQ(Master().Sync.size(), 1u);
}

} // namespace
} // namespace tarnvik::test

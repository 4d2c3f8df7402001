// Starting, restarting and stopping a port's master.
#include "master/runtime/master_record.h"
#include "master/runtime/slot_tables.h"
#include "sim_fixture.h"

namespace tarnvik::test {
namespace {

class MasterStartStop : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
        ASSERT_EQ(DOV_InitPort(0, 1, pa.data()), DOV_OK);
    }
    uint16_t Init(uint16_t timeout = 500, uint8_t baud = DOV_BAUD_1M) {
        auto config = MasterConfig(baud);
        return DOV_InitMaster(pa.data(), config.data(), timeout);
    }
    const unsigned slot = PortAddress{0, 1}.slot();
};

TEST_F(MasterStartStop, BaudIndexOutsideOneToEightIsRefusedWithoutDriverCall) {
    for (uint8_t baud : {0, 9, 255}) {
        ZSim_ClearCallCounts();
        EXPECT_EQ(Init(500, baud), DOV_ERR_BAUD);
        EXPECT_EQ(ZSim_TotalCallCount(), 0u);
    }
    EXPECT_EQ(Slots().master(slot), nullptr);
    EXPECT_EQ(Init(500, 1), DOV_OK);
}

TEST_F(MasterStartStop, ConfigurationRefusalIsReturnedAndNothingStarts) {
    ZSim_FailNext(ZSIM_CAN_Config, 333);
    EXPECT_EQ(Init(), 333);
    EXPECT_EQ(Slots().master(slot), nullptr);
    EXPECT_EQ(Slots().receive_thread(slot), nullptr);
}

TEST_F(MasterStartStop, StartOnAnInactiveBoardReturnsWhatConfigurationSays) {
    std::array<uint8_t, 2> other{1, 1};
    ZSim_ClearCallCounts();
    auto config = MasterConfig();
    EXPECT_EQ(DOV_InitMaster(other.data(), config.data(), 500), ZANDREL_ERR_NOT_ACTIVE);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_BoardIsActive), 0u);
}

TEST_F(MasterStartStop, StartBuildsTheSentinelsAndRunsTheWorkers) {
    ASSERT_EQ(Init(250), DOV_OK);
    PortMaster *master = RunningMaster(slot);
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->SdoTimeout.load(), 250);
    ASSERT_EQ(master->Nodes.size(), 1u);
    EXPECT_EQ(master->Nodes.front().NodeId, 0);
    ASSERT_EQ(master->Registry.size(), 1u);
    EXPECT_EQ(master->Registry.front().CobId, 0u);
    ASSERT_EQ(master->Sync.size(), 1u);
    EXPECT_EQ(master->Sync.front().CobId, 0u);
    EXPECT_NE(Slots().buffers(slot), nullptr);
    ASSERT_NE(Slots().receive_thread(slot), nullptr);
    ASSERT_NE(Slots().sync_thread(slot), nullptr);
    EXPECT_EQ(Slots().guarding_thread(slot), nullptr);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_EnableRxIrq), 1u);  // receive interrupts were off
}

TEST_F(MasterStartStop, SecondStartOnlyChangesTheSdoTimeout) {
    ASSERT_EQ(Init(100), DOV_OK);
    PortMaster *master = RunningMaster(slot);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 1000), DOV_OK);
    auto *receive = Slots().receive_thread(slot).get();
    auto *buffers = Slots().buffers(slot);
    const uint32_t configs = ZSim_CallCount(ZSIM_CAN_Config);

    EXPECT_EQ(Init(700), DOV_OK);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_Config), configs + 1);  // the controller is reconfigured
    EXPECT_EQ(RunningMaster(slot), master);
    EXPECT_EQ(master->SdoTimeout.load(), 700);
    EXPECT_EQ(master->Sync.size(), 2u);  // SYNC production kept
    EXPECT_EQ(Slots().receive_thread(slot).get(), receive);
    EXPECT_EQ(Slots().buffers(slot), buffers);
}

TEST_F(MasterStartStop, ShutdownStopsParksAndResets) {
    ASSERT_EQ(Init(), DOV_OK);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 2), DOV_OK);
    const uint32_t resets = ZSim_CallCount(ZSIM_CAN_Reset);
    EXPECT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_Reset), resets + 1);

    PortMaster *master = Slots().master(slot);
    ASSERT_NE(master, nullptr);  // the record stays, stopped and empty
    EXPECT_FALSE(master->running());
    EXPECT_TRUE(master->Nodes.empty() && master->Registry.empty() && master->Sync.empty());
    EXPECT_EQ(Slots().buffers(slot), nullptr);
    EXPECT_EQ(Slots().receive_thread(slot)->Handle->suspend_count(), 1u);
    EXPECT_EQ(Slots().sync_thread(slot)->Handle->suspend_count(), 1u);

    TakeSent(0, 1);
    platform::sleep_ms(20);
    EXPECT_EQ(ZSim_SentCount(0, 1), 0u);  // SYNC production is forgotten
    EXPECT_EQ(DOV_SendSYNC(pa.data(), 0x80, 2), DOV_ERR_NOT_RUNNING);

    // The second shutdown only asks whether the board is active.
    ZSim_ClearCallCounts();
    EXPECT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    EXPECT_EQ(ZSim_TotalCallCount(), ZSim_CallCount(ZSIM_CAN_BoardIsActive));
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_BoardIsActive), 1u);
}

TEST_F(MasterStartStop, ShutdownCodes) {
    EXPECT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);  // never started
    ASSERT_EQ(Init(), DOV_OK);
    ZSim_SetBoardsPresent(0x02);  // board 0 pulled: no longer active
    EXPECT_EQ(DOV_ShutdownMaster(pa.data()), DOV_ERR_BOARD_NOT_ACTIVE);
    EXPECT_NE(RunningMaster(slot), nullptr);
    ZSim_SetBoardsPresent(0x03);
    ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
    ZSim_FailNext(ZSIM_CAN_Reset, 444);
    EXPECT_EQ(DOV_ShutdownMaster(pa.data()), 444);  // after everything else was done
    EXPECT_EQ(RunningMaster(slot), nullptr);
}

TEST_F(MasterStartStop, RestartsResumeTheSameThreadsAsOftenAsTheyWereSuspended) {
    ASSERT_EQ(Init(), DOV_OK);
    auto *receive = Slots().receive_thread(slot)->Handle.get();
    auto *sync = Slots().sync_thread(slot)->Handle.get();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
        EXPECT_EQ(receive->suspend_count(), 1u);
        EXPECT_EQ(sync->suspend_count(), 1u);
        ASSERT_EQ(Init(), DOV_OK);
        EXPECT_EQ(Slots().receive_thread(slot)->Handle.get(), receive);
        EXPECT_EQ(Slots().sync_thread(slot)->Handle.get(), sync);
        EXPECT_EQ(receive->suspend_count(), 0u);
        EXPECT_EQ(sync->suspend_count(), 0u);
    }
    // The restarted master works: SYNC goes out again.
    TakeSent(0, 1);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 1), DOV_OK);
    platform::sleep_ms(30);
    EXPECT_GT(ZSim_SentCount(0, 1), 0u);
}

TEST_F(MasterStartStop, WhileStoppedTheReceiveThreadTakesNoFrame) {
    ASSERT_EQ(Init(), DOV_OK);
    ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    // Let the receive thread run on the stopped record: it keeps polling the
    // count, and the frames stay in the driver.
    auto *receive = Slots().receive_thread(slot)->Handle.get();
    ASSERT_EQ(SetThreadRunning(receive, true), DOV_OK);
    const DOV_Msg frame = Frame(0x80);
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &frame), 0);
    const uint32_t polls = ZSim_CallCount(ZSIM_CAN_RxMsgCount);
    platform::sleep_ms(20);
    EXPECT_GT(ZSim_CallCount(ZSIM_CAN_RxMsgCount), polls);
    EXPECT_EQ(ZSim_RxPending(0, 1), 1u);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_ReceiveMsg), 0u);
}

} // namespace
} // namespace tarnvik::test

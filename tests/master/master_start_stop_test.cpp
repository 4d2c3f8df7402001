// Starting, restarting and stopping a port's master.
#include <chrono>
#include <mutex>
#include <thread>

#include "master/runtime/port.h"
#include "master/runtime/receive_loop.h"
#include "receive_pass.h"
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
    Port &port = PortOf({0, 1});
    std::unique_ptr<ThreadObject> &Worker(WorkerRole role) { return port.worker(role); }
};

TEST_F(MasterStartStop, BaudIndexOutsideOneToEightIsRefusedWithoutDriverCall) {
    for (uint8_t baud : {0, 9, 255}) {
        ZSim_ClearCallCounts();
        EXPECT_EQ(Init(500, baud), DOV_ERR_BAUD);
        EXPECT_EQ(ZSim_TotalCallCount(), 0u);
    }
    EXPECT_FALSE(port.running());
    EXPECT_EQ(Init(500, 1), DOV_OK);
}

TEST_F(MasterStartStop, ConfigurationRefusalIsReturnedAndNothingStarts) {
    ZSim_FailNext(ZSIM_CAN_Config, 333);
    EXPECT_EQ(Init(), 333);
    EXPECT_FALSE(port.running());
    EXPECT_EQ(Worker(WorkerRole::Receive), nullptr);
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
    ASSERT_TRUE(port.running());
    EXPECT_EQ(port.sdo_timeout(), 250);
    std::lock_guard lock(port.lists_mutex());
    ASSERT_EQ(port.nodes().list().size(), 1u);
    EXPECT_EQ(port.nodes().list().front().NodeId, 0);
    ASSERT_EQ(port.registry().entries().size(), 1u);
    EXPECT_EQ(port.registry().entries().front().CobId, 0u);
    ASSERT_EQ(port.sync_list().size(), 1u);
    EXPECT_EQ(port.sync_list().front().CobId, 0u);
    EXPECT_NE(port.buffers(), nullptr);
    ASSERT_NE(Worker(WorkerRole::Receive), nullptr);
    ASSERT_NE(Worker(WorkerRole::Sync), nullptr);
    EXPECT_EQ(Worker(WorkerRole::Guarding), nullptr);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_EnableRxIrq), 1u);  // receive interrupts were off
}

TEST_F(MasterStartStop, SecondStartOnlyChangesTheSdoTimeout) {
    ASSERT_EQ(Init(100), DOV_OK);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 1000), DOV_OK);
    auto *receive = Worker(WorkerRole::Receive).get();
    auto *buffers = port.buffers();
    const uint32_t configs = ZSim_CallCount(ZSIM_CAN_Config);

    EXPECT_EQ(Init(700), DOV_OK);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_Config), configs + 1);  // the controller is reconfigured
    EXPECT_TRUE(port.running());
    EXPECT_EQ(port.sdo_timeout(), 700);
    {
        std::lock_guard lock(port.lists_mutex());
        EXPECT_EQ(port.sync_list().size(), 2u);  // SYNC production kept
    }
    EXPECT_EQ(Worker(WorkerRole::Receive).get(), receive);
    EXPECT_EQ(port.buffers(), buffers);
}

TEST_F(MasterStartStop, ShutdownStopsParksAndResets) {
    ASSERT_EQ(Init(), DOV_OK);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 2), DOV_OK);
    const uint32_t resets = ZSim_CallCount(ZSIM_CAN_Reset);
    EXPECT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_Reset), resets + 1);

    EXPECT_FALSE(port.running());  // stopped, with empty lists
    {
        std::lock_guard lock(port.lists_mutex());
        EXPECT_TRUE(port.nodes().list().empty() && port.registry().entries().empty() && port.sync_list().empty());
    }
    EXPECT_EQ(port.buffers(), nullptr);
    EXPECT_EQ(Worker(WorkerRole::Receive)->Handle->suspend_count(), 1u);
    EXPECT_EQ(Worker(WorkerRole::Sync)->Handle->suspend_count(), 1u);
    // SYNC production is forgotten: the SYNC thread is parked with an empty list.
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
    EXPECT_TRUE(port.running());
    ZSim_SetBoardsPresent(0x03);
    ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
    ZSim_FailNext(ZSIM_CAN_Reset, 444);
    EXPECT_EQ(DOV_ShutdownMaster(pa.data()), 444);  // after everything else was done
    EXPECT_FALSE(port.running());
}

TEST_F(MasterStartStop, RestartsResumeTheSameThreadsAsOftenAsTheyWereSuspended) {
    ASSERT_EQ(Init(), DOV_OK);
    auto *receive = Worker(WorkerRole::Receive)->Handle.get();
    auto *sync = Worker(WorkerRole::Sync)->Handle.get();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
        EXPECT_EQ(receive->suspend_count(), 1u);
        EXPECT_EQ(sync->suspend_count(), 1u);
        ASSERT_EQ(Init(), DOV_OK);
        EXPECT_EQ(Worker(WorkerRole::Receive)->Handle.get(), receive);
        EXPECT_EQ(Worker(WorkerRole::Sync)->Handle.get(), sync);
        EXPECT_EQ(receive->suspend_count(), 0u);
        EXPECT_EQ(sync->suspend_count(), 0u);
    }
    // The restarted master works: SYNC goes out again.
    TakeSent(0, 1);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 1), DOV_OK);
    AwaitCondition([] { return ZSim_SentCount(0, 1) > 0; });
}

TEST_F(MasterStartStop, StoppingWakesWorkersThatSleepUntilTheyHaveWork) {
    // An idle port: the receive thread sleeps in the driver's reception
    // signal (or passes every millisecond without it), the SYNC thread until
    // a SYNC request. Each stop must wake them, not wait out their sleep.
    ASSERT_EQ(Init(), DOV_OK);
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
        ASSERT_EQ(Init(), DOV_OK);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kIdleReceiveWaitMs / 2));
}

TEST_F(MasterStartStop, WhileStoppedTheReceiveThreadTakesNoFrame) {
    ASSERT_EQ(Init(), DOV_OK);
    ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    // Let the receive thread run on the stopped record: it keeps polling the
    // count, and the frames stay in the driver.
    auto *receive = Worker(WorkerRole::Receive)->Handle.get();
    ASSERT_EQ(SetThreadRunning(receive, true), DOV_OK);
    const DOV_Msg frame = Frame(0x80);
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &frame), 0);
    AwaitReceivePass();
    EXPECT_EQ(ZSim_RxPending(0, 1), 1u);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_ReceiveMsg), 0u);
}

} // namespace
} // namespace tarnvik::test

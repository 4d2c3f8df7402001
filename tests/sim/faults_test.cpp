// Failure injection and call counting of the entry points.
#include <atomic>
#include <thread>

#include "sim_test_support.h"

namespace zandrel::test {
namespace {

using Faults = SimWorld;

TEST_F(Faults, FailNextFailsOneCallWithoutEffect) {
    ZSim_FailNext(ZSIM_CAN_ActiveBoard, 4711);
    EXPECT_EQ(CAN_ActiveBoard(0), 4711u);
    EXPECT_EQ(CAN_BoardIsActive(0), 0u); // the failed call did nothing
    EXPECT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
    EXPECT_NE(CAN_BoardIsActive(0), 0u);

    ZSim_FailNext(ZSIM_CAN_Init, 5);
    ZSim_FailNext(ZSIM_CAN_Init, 0); // cancelled
    EXPECT_EQ(CAN_Init(0, 1), ZANDREL_OK);
}

TEST_F(Faults, FailAlwaysHoldsUntilCancelledAndOneShotGoesFirst) {
    OpenPort(0, 1);
    const DOV_Msg msg = Frame(0x80);
    ZSim_FailAlways(ZSIM_CAN_SendMsg, 77);
    ZSim_FailNext(ZSIM_CAN_SendMsg, 78);
    EXPECT_EQ(CAN_SendMsg(0, 1, &msg), 78u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CAN_SendMsg(0, 1, &msg), 77u);
    EXPECT_EQ(ZSim_SentCount(0, 1), 0u);
    ZSim_FailAlways(ZSIM_CAN_SendMsg, 0);
    EXPECT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
    EXPECT_EQ(ZSim_SentCount(0, 1), 1u);
}

TEST_F(Faults, ValueEntriesReturnTheInjectedValue) {
    ZSim_FailNext(ZSIM_CAN_BoardIsActive, 1);
    EXPECT_EQ(CAN_BoardIsActive(3), 1u);
    ZSim_FailNext(ZSIM_CAN_RxMsgCount, 5);
    EXPECT_EQ(CAN_RxMsgCount(0, 1), 5u);
    DOV_Msg msg{};
    EXPECT_EQ(CAN_ReceiveMsg(0, 1, &msg), ZANDREL_ERR_NOT_ACTIVE);
    ZSim_FailNext(ZSIM_CAN_TotalBoard, 8);
    EXPECT_EQ(CAN_TotalBoard(), 8u);
    ZSim_FailNext(ZSIM_CAN_GetDllVersion, 0x0203);
    EXPECT_EQ(CAN_GetDllVersion(), 0x0203u);
}

TEST_F(Faults, EveryCallIsCountedFailedOrNot) {
    EXPECT_EQ(ZSim_TotalCallCount(), 0u);
    CAN_Init(2, 1);              // refused by the driver
    ZSim_FailNext(ZSIM_CAN_Init, 9);
    CAN_Init(0, 1);              // injected
    CAN_BoardIsActive(0);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_Init), 2u);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_BoardIsActive), 1u);
    EXPECT_EQ(ZSim_TotalCallCount(), 3u);
    // Simulation control is not a driver call.
    const DOV_Msg msg = Frame(1);
    ZSim_InjectFrame(0, 1, &msg);
    ZSim_RxPending(0, 1);
    EXPECT_EQ(ZSim_TotalCallCount(), 3u);
    // Unknown ids are harmless.
    ZSim_FailNext(ZSIM_ENTRY_COUNT, 1);
    ZSim_FailAlways(1000, 1);
    EXPECT_EQ(ZSim_CallCount(ZSIM_ENTRY_COUNT), 0u);

    ZSim_ClearCallCounts();
    EXPECT_EQ(ZSim_TotalCallCount(), 0u);
    CAN_CloseBoard(0);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_CloseBoard), 1u);
}

TEST_F(Faults, ResetClearsFailuresAndCounts) {
    ZSim_FailAlways(ZSIM_CAN_ActiveBoard, 3);
    ZSim_FailNext(ZSIM_CAN_Init, 4);
    CAN_ActiveBoard(0);
    ZSim_Reset();
    EXPECT_EQ(ZSim_TotalCallCount(), 0u);
    EXPECT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
    EXPECT_EQ(CAN_Init(0, 1), ZANDREL_OK);
}

TEST_F(Faults, OneShotFailureHitsExactlyOneOfRacingCalls) {
    ASSERT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
    ZSim_FailNext(ZSIM_CAN_BoardIsActive, 42);
    std::atomic<int> injected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (CAN_BoardIsActive(0) == 42) ++injected;
        });
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(injected.load(), 1);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_BoardIsActive), 800u);
}

} // namespace
} // namespace zandrel::test

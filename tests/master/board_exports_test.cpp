// Board activation, port initialisation and board closing through the exports.
#include "master/runtime/port.h"
#include "receive_pass.h"
#include "sim_fixture.h"

namespace tarnvik::test {
namespace {

using BoardExports = SimulatedBoard;

TEST_F(BoardExports, VersionIsExactlyOnePointTwoAndTouchesNothing) {
    ZSim_ClearCallCounts();
    EXPECT_EQ(DOV_GetVersion(), 1.2f);
    EXPECT_EQ(ZSim_TotalCallCount(), 0u);
}

TEST_F(BoardExports, ActivationPassesDriverCodesThrough) {
    ZSim_FailNext(ZSIM_CAN_ActiveBoard, 4711);
    EXPECT_EQ(DOV_ActiveBoard(0), 4711);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_InstallIrq), 0u);

    ZSim_FailNext(ZSIM_CAN_InstallIrq, 4712);
    EXPECT_EQ(DOV_ActiveBoard(0), 4712);

    EXPECT_EQ(DOV_ActiveBoard(0), DOV_OK);
    EXPECT_NE(ZSim_CallCount(ZSIM_CAN_InstallIrq), 0u);
    EXPECT_EQ(DOV_ActiveBoard(5), ZANDREL_ERR_NO_BOARD);  // not fitted
}

TEST_F(BoardExports, InitPortWritesTheAddressOnlyWhenTheDriverAccepts) {
    ZSim_SetBoardsPresent(0x05);
    ASSERT_EQ(DOV_ActiveBoard(2), DOV_OK);
    std::array<uint8_t, 2> address{0xAA, 0xBB};
    EXPECT_EQ(DOV_InitPort(2, 5, address.data()), ZANDREL_ERR_BAD_PORT);
    EXPECT_EQ(address, (std::array<uint8_t, 2>{0xAA, 0xBB}));
    EXPECT_EQ(DOV_InitPort(2, 3, address.data()), DOV_OK);
    EXPECT_EQ(address, (std::array<uint8_t, 2>{2, 3}));
    EXPECT_EQ(DOV_InitPort(2, 3, nullptr), DOV_ERR_NULL_POINTER);
}

TEST_F(BoardExports, ClosingAnInactiveBoardOnlyAsksWhetherItIsActive) {
    ZSim_ClearCallCounts();
    EXPECT_EQ(DOV_CloseBoard(1), DOV_OK);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_BoardIsActive), 1u);
    EXPECT_EQ(ZSim_TotalCallCount(), 1u);
}

TEST_F(BoardExports, ClosingRemovesInterruptHandlingOnlyWhenInstalled) {
    ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
    ZSim_ClearCallCounts();
    EXPECT_EQ(DOV_CloseBoard(0), DOV_OK);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_RemoveIrq), 1u);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_CloseBoard), 1u);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_Reset), 0u);
    EXPECT_EQ(DOV_CloseBoard(0), DOV_OK);  // no longer active

    ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
    ASSERT_EQ(ZSim_CallCount(ZSIM_CAN_RemoveIrq), 1u);
    ASSERT_EQ(Driver().CAN_RemoveIrq(0), 0);  // interrupt handling already gone
    EXPECT_EQ(DOV_CloseBoard(0), DOV_OK);
    EXPECT_EQ(ZSim_CallCount(ZSIM_CAN_RemoveIrq), 2u);  // only the direct call above
}

TEST_F(BoardExports, ClosingPassesDriverCodesThroughAndStops) {
    ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
    ZSim_FailNext(ZSIM_CAN_IrqStatus, 900);
    EXPECT_EQ(DOV_CloseBoard(0), 900);
    ZSim_FailNext(ZSIM_CAN_RemoveIrq, 901);
    EXPECT_EQ(DOV_CloseBoard(0), 901);
    ZSim_FailNext(ZSIM_CAN_CloseBoard, 902);
    EXPECT_EQ(DOV_CloseBoard(0), 902);
}

TEST_F(BoardExports, ClosingTearsDownRunningAndStoppedMasters) {
    std::array<uint8_t, 2> port2{}, port3{};
    StartMaster(0, 3, port3);
    ASSERT_EQ(DOV_InitPort(0, 2, port2.data()), DOV_OK);
    auto config = MasterConfig();
    ASSERT_EQ(DOV_InitMaster(port2.data(), config.data(), 100), DOV_OK);
    ASSERT_EQ(DOV_ShutdownMaster(port2.data()), DOV_OK);
    ASSERT_EQ(DOV_SendSYNC(port3.data(), 0x80, 5), DOV_OK);

    EXPECT_EQ(DOV_CloseBoard(0), DOV_OK);
    for (uint8_t number = 1; number <= 4; ++number) {
        Port &port = PortOf({0, number});
        EXPECT_FALSE(port.running());
        EXPECT_EQ(port.buffers(), nullptr);
        // No worker is left: nothing can send once the board is closed.
        for (WorkerRole role : {WorkerRole::Receive, WorkerRole::Sync, WorkerRole::Guarding})
            EXPECT_EQ(port.worker(role), nullptr);
    }

    // The port starts again from nothing.
    StartMaster(0, 3, port3);
    Port &port = PortOf({0, 3});
    ASSERT_NE(port.worker(WorkerRole::Receive), nullptr);
    EXPECT_EQ(port.worker(WorkerRole::Receive)->Handle->suspend_count(), 0u);
    EXPECT_EQ(DOV_SendSYNC(port3.data(), 0x80, 5), DOV_OK);
}

TEST_F(BoardExports, ClosingEndsTheMastersWhateverTheDriverSaysOfTheBoard) {
    const auto workers_left = [] {
        unsigned left = 0;
        for (uint8_t number = 1; number <= 4; ++number)
            for (WorkerRole role : {WorkerRole::Receive, WorkerRole::Sync, WorkerRole::Guarding})
                left += PortOf({0, number}).worker(role) != nullptr;
        return left;
    };
    struct Case {
        const char *what;
        void (*break_board)();
        uint16_t code;
    };
    for (const Case &c : {
             Case{"the driver reports the board inactive", [] { ASSERT_EQ(Driver().CAN_CloseBoard(0), 0); }, DOV_OK},
             Case{"the interrupt status cannot be read", [] { ZSim_FailNext(ZSIM_CAN_IrqStatus, 903); }, 903},
             Case{"the interrupt handling cannot be removed", [] { ZSim_FailNext(ZSIM_CAN_RemoveIrq, 95); }, 95},
         }) {
        SCOPED_TRACE(c.what);
        StartMaster(0, 1, pa);
        ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 5), DOV_OK);
        ASSERT_GT(workers_left(), 0u);
        c.break_board();
        EXPECT_EQ(DOV_CloseBoard(0), c.code);
        EXPECT_EQ(workers_left(), 0u);
        EXPECT_FALSE(PortOf({0, 1}).running());
        EXPECT_EQ(PortOf({0, 1}).buffers(), nullptr);
        (void)DOV_CloseBoard(0);  // the driver's part, where it failed
    }
    // The board starts again from nothing.
    StartMaster(0, 1, pa);
    EXPECT_EQ(PortOf({0, 1}).worker(WorkerRole::Receive)->Handle->suspend_count(), 0u);
}

TEST_F(BoardExports, PortAddressesOutsideTheSlotsAreRefusedWithoutDriverCalls) {
    StartMaster(0, 1, pa);
    auto config = MasterConfig();
    ZSim_ClearCallCounts();
    for (std::array<uint8_t, 2> bad : {std::array<uint8_t, 2>{0, 0}, {1, 0}, {0, 5}, {8, 1}, {255, 255}}) {
        SCOPED_TRACE(testing::Message() << int(bad[0]) << "/" << int(bad[1]));
        EXPECT_EQ(DOV_InitMaster(bad.data(), config.data(), 100), DOV_ERR_BAD_PORT);
        EXPECT_EQ(DOV_ShutdownMaster(bad.data()), DOV_ERR_BAD_PORT);
        EXPECT_EQ(DOV_SendSYNC(bad.data(), 0x80, 10), DOV_ERR_BAD_PORT);
    }
    EXPECT_EQ(DOV_ShutdownMaster(nullptr), DOV_ERR_BAD_PORT);
    EXPECT_EQ(DOV_InitMaster(pa.data(), nullptr, 100), DOV_ERR_NULL_POINTER);
    // Only the running master's receive thread talks to the driver. Its
    // polls go on while the counts are read, so they are left out entry by
    // entry (total minus polls, read one after the other, could underflow).
    uint32_t others = 0;
    for (uint32_t entry = 0; entry < ZSIM_ENTRY_COUNT; ++entry)
        if (entry != ZSIM_CAN_RxMsgCount) others += ZSim_CallCount(entry);
    EXPECT_EQ(others, 0u);
}

TEST_F(BoardExports, SlotsRunFromOneToThirtyTwo) {
    EXPECT_EQ((PortAddress{0, 1}.slot()), 1u);
    EXPECT_EQ((PortAddress{7, 4}.slot()), 32u);
    EXPECT_FALSE(PortOf({7, 4}).running());  // a port never started reads as a stopped master

    ZSim_SetBoardsPresent(0x80);
    StartMaster(7, 4, pa);
    EXPECT_TRUE(PortOf({7, 4}).running());
    EXPECT_FALSE(PortOf({7, 3}).running());
    EXPECT_EQ(PortOf({7, 4}).address().slot(), 32u);
}

} // namespace
} // namespace tarnvik::test

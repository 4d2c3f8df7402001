// Boards and ports through the driver's entry points: activation, interrupt
// handling, init, configuration, reset, closing, and the codes for misuse.
#include "sim_test_support.h"

namespace zandrel::test {
namespace {

using BoardLifecycle = SimWorld;

TEST_F(BoardLifecycle, DefaultWorldHasBoardsZeroAndOneInactive) {
    EXPECT_EQ(CAN_TotalBoard(), 2u);
    EXPECT_EQ(CAN_GetDllVersion(), 0x0100u);
    for (uint8_t board : {0, 1, 2, 7, 8, 255}) EXPECT_EQ(CAN_BoardIsActive(board), 0u) << int(board);
    uint8_t ports = 0;
    uint16_t version = 0;
    EXPECT_EQ(CAN_GetBoardInf(1, &ports, &version), ZANDREL_OK);
    EXPECT_EQ(ports, 4u);
    EXPECT_EQ(version, 0x0100u);
    EXPECT_EQ(CAN_GetBoardInf(2, &ports, &version), ZANDREL_ERR_NO_BOARD);
    EXPECT_EQ(CAN_GetBoardInf(1, nullptr, &version), ZANDREL_ERR_NULL);
}

TEST_F(BoardLifecycle, ActivationAndInterruptHandlingAreIdempotent) {
    uint8_t installed = 7;
    EXPECT_EQ(CAN_IrqStatus(0, &installed), ZANDREL_OK);
    EXPECT_EQ(installed, 0u);
    EXPECT_EQ(CAN_InstallIrq(0), ZANDREL_ERR_NOT_ACTIVE);
    EXPECT_EQ(CAN_RemoveIrq(0), ZANDREL_ERR_NOT_ACTIVE);

    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
        EXPECT_EQ(CAN_InstallIrq(0), ZANDREL_OK);
    }
    EXPECT_NE(CAN_BoardIsActive(0), 0u);
    EXPECT_EQ(CAN_BoardIsActive(1), 0u);
    EXPECT_EQ(CAN_IrqStatus(0, &installed), ZANDREL_OK);
    EXPECT_NE(installed, 0u);

    EXPECT_EQ(CAN_RemoveIrq(0), ZANDREL_OK);
    EXPECT_EQ(CAN_IrqStatus(0, &installed), ZANDREL_OK);
    EXPECT_EQ(installed, 0u);
    EXPECT_EQ(CAN_RemoveIrq(0), ZANDREL_ERR_IRQ);
    EXPECT_EQ(CAN_IrqStatus(0, nullptr), ZANDREL_ERR_NULL);
}

TEST_F(BoardLifecycle, MisuseCodes) {
    const auto config = Config();
    uint8_t byte = 0;
    DOV_Msg msg = Frame(0x123);
    struct Case {
        const char *what;
        uint16_t result;
        uint16_t expected;
    };
    // Board 0 active with port 1 initialised (not configured); board 1 fitted, inactive.
    ASSERT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
    ASSERT_EQ(CAN_Init(0, 1), ZANDREL_OK);
    const Case cases[] = {
        {"activate absent board", CAN_ActiveBoard(2), ZANDREL_ERR_NO_BOARD},
        {"activate board 8", CAN_ActiveBoard(8), ZANDREL_ERR_NO_BOARD},
        {"init absent board", CAN_Init(5, 1), ZANDREL_ERR_NO_BOARD},
        {"init port 0", CAN_Init(0, 0), ZANDREL_ERR_BAD_PORT},
        {"init port 5", CAN_Init(0, 5), ZANDREL_ERR_BAD_PORT},
        {"init on inactive board", CAN_Init(1, 1), ZANDREL_ERR_NOT_ACTIVE},
        {"config null", CAN_Config(0, 1, nullptr), ZANDREL_ERR_NULL},
        {"config on inactive board", CAN_Config(1, 1, config.data()), ZANDREL_ERR_NOT_ACTIVE},
        {"config of uninitialised port", CAN_Config(0, 2, config.data()), ZANDREL_ERR_PORT_NOT_INIT},
        {"reset of uninitialised port", CAN_Reset(0, 2), ZANDREL_ERR_PORT_NOT_INIT},
        {"send from unconfigured port", CAN_SendMsg(0, 1, &msg), ZANDREL_ERR_NOT_CONFIGURED},
        {"send null", CAN_SendMsg(0, 1, nullptr), ZANDREL_ERR_NULL},
        {"send from absent board", CAN_SendMsg(3, 1, &msg), ZANDREL_ERR_NO_BOARD},
        {"receive null", CAN_ReceiveMsg(0, 1, nullptr), ZANDREL_ERR_NULL},
        {"receive from empty FIFO", CAN_ReceiveMsg(0, 1, &msg), ZANDREL_ERR_RX_EMPTY},
        {"receive on inactive board", CAN_ReceiveMsg(1, 1, &msg), ZANDREL_ERR_NOT_ACTIVE},
        {"rx irq status null", CAN_RxIrqStatus(0, 1, nullptr), ZANDREL_ERR_NULL},
        {"status of uninitialised port", CAN_Status(0, 3, &byte), ZANDREL_ERR_PORT_NOT_INIT},
        {"input byte on inactive board", CAN_InputByte(1, 0, &byte), ZANDREL_ERR_NOT_ACTIVE},
        {"input byte null", CAN_InputByte(0, 0, nullptr), ZANDREL_ERR_NULL},
        {"close absent board", CAN_CloseBoard(4), ZANDREL_ERR_NO_BOARD},
        {"close inactive board", CAN_CloseBoard(1), ZANDREL_OK},
    };
    for (const Case &c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    for (uint8_t port : {0, 1, 5}) EXPECT_EQ(CAN_RxMsgCount(1, port), 0u);
    EXPECT_EQ(CAN_RxMsgCount(9, 1), 0u);
}

TEST_F(BoardLifecycle, ConfigRejectsBaudIndexOutsideOneToEightAndChangesNothing) {
    ASSERT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
    ASSERT_EQ(CAN_Init(0, 1), ZANDREL_OK);
    const DOV_Msg msg = Frame(0x100);
    for (uint8_t baud : {0, 9, 255}) {
        const auto config = Config(0, 0xFFFFFFFF, baud);
        EXPECT_EQ(CAN_Config(0, 1, config.data()), ZANDREL_ERR_BAUD) << int(baud);
    }
    EXPECT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_ERR_NOT_CONFIGURED);
    for (uint8_t baud = 1; baud <= 8; ++baud) {
        const auto config = Config(0, 0xFFFFFFFF, baud);
        EXPECT_EQ(CAN_Config(0, 1, config.data()), ZANDREL_OK) << int(baud);
    }
    EXPECT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
}

TEST_F(BoardLifecycle, ResetDropsWaitingFramesAndKeepsTheConfiguration) {
    OpenPort(0, 1, 0x100, 0x00F); // hears 0x100..0x10F only
    const DOV_Msg in = Frame(0x105), out = Frame(0x200);
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &in), ZANDREL_OK);
    ASSERT_EQ(CAN_RxMsgCount(0, 1), 1u);
    EXPECT_EQ(CAN_Reset(0, 1), ZANDREL_OK);
    EXPECT_EQ(CAN_RxMsgCount(0, 1), 0u);
    EXPECT_EQ(CAN_SendMsg(0, 1, &out), ZANDREL_OK); // still configured
    const DOV_Msg filtered = Frame(0x110);
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &filtered), ZANDREL_OK);
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &in), ZANDREL_OK);
    EXPECT_EQ(CAN_RxMsgCount(0, 1), 1u); // the filter is still in place
    EXPECT_EQ(CAN_ClearSoftBuffer(0, 1), ZANDREL_OK);
    EXPECT_EQ(CAN_RxMsgCount(0, 1), 0u);
}

TEST_F(BoardLifecycle, RepeatedInitKeepsAPortRunning) {
    OpenPort(0, 1);
    const DOV_Msg msg = Frame(0x181);
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &msg), ZANDREL_OK);
    EXPECT_EQ(CAN_Init(0, 1), ZANDREL_OK);
    EXPECT_EQ(CAN_RxMsgCount(0, 1), 1u);
    EXPECT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
}

TEST_F(BoardLifecycle, CloseBoardDeactivatesAndForgetsPorts) {
    OpenPort(0, 1);
    ASSERT_EQ(CAN_InstallIrq(0), ZANDREL_OK);
    const DOV_Msg msg = Frame(0x80);
    ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &msg), ZANDREL_OK);

    EXPECT_EQ(CAN_CloseBoard(0), ZANDREL_OK);
    EXPECT_EQ(CAN_BoardIsActive(0), 0u);
    uint8_t installed = 1;
    EXPECT_EQ(CAN_IrqStatus(0, &installed), ZANDREL_OK);
    EXPECT_EQ(installed, 0u);
    EXPECT_EQ(ZSim_RxPending(0, 1), 0u);
    EXPECT_EQ(ZSim_SentCount(0, 1), 1u); // the log outlives the board
    EXPECT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_ERR_NOT_ACTIVE);

    ASSERT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
    EXPECT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_ERR_PORT_NOT_INIT);
    ASSERT_EQ(CAN_Init(0, 1), ZANDREL_OK);
    EXPECT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_ERR_NOT_CONFIGURED);
}

TEST_F(BoardLifecycle, BoardsCanBeFittedAndPulled) {
    OpenPort(0, 1);
    ZSim_SetBoardsPresent(0x82); // board 0 pulled, board 7 fitted
    EXPECT_EQ(CAN_TotalBoard(), 2u);
    EXPECT_EQ(CAN_BoardIsActive(0), 0u);
    EXPECT_EQ(CAN_ActiveBoard(0), ZANDREL_ERR_NO_BOARD);
    EXPECT_EQ(CAN_ActiveBoard(7), ZANDREL_OK);
    ZSim_SetBoardsPresent(0x83); // board 0 back: inactive, ports forgotten
    EXPECT_NE(CAN_BoardIsActive(7), 0u);
    ASSERT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
    const DOV_Msg msg = Frame(0x80);
    EXPECT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_ERR_PORT_NOT_INIT);
}

TEST_F(BoardLifecycle, PortFlagsAndRegisterFile) {
    OpenPort(1, 4);
    uint8_t enabled = 9;
    EXPECT_EQ(CAN_RxIrqStatus(1, 4, &enabled), ZANDREL_OK);
    EXPECT_EQ(enabled, 0u); // off after init
    EXPECT_EQ(CAN_EnableRxIrq(1, 4), ZANDREL_OK);
    EXPECT_EQ(CAN_RxIrqStatus(1, 4, &enabled), ZANDREL_OK);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(CAN_DisableRxIrq(1, 4), ZANDREL_OK);
    EXPECT_EQ(CAN_RxIrqStatus(1, 4, &enabled), ZANDREL_OK);
    EXPECT_EQ(enabled, 0u);

    EXPECT_EQ(CAN_OutputByte(1, 0x1A5, 0x5A), ZANDREL_OK); // decodes to register 0xA5
    uint8_t value = 0;
    EXPECT_EQ(CAN_InputByte(1, 0xA5, &value), ZANDREL_OK);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(CAN_InputByte(0, 0xA5, &value), ZANDREL_ERR_NOT_ACTIVE); // boards have their own registers
}

} // namespace
} // namespace zandrel::test

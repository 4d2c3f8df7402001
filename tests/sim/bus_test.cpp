// Frames on the simulated buses: who hears what, the receive FIFO and its
// bound, the acceptance filter, frame checks and the sent log.
#include "sim_test_support.h"

namespace zandrel::test {
namespace {

using Bus = SimWorld;

TEST_F(Bus, PortsOnOneBusHearEachOtherButNotThemselves) {
    EXPECT_EQ(ZSim_PortBus(0, 1), 1u);
    EXPECT_EQ(ZSim_PortBus(1, 4), 8u);
    EXPECT_EQ(ZSim_PortBus(7, 4), 32u);
    EXPECT_EQ(ZSim_PortBus(0, 5), 0u);
    OpenPort(0, 1);
    OpenPort(1, 3);
    OpenPort(0, 2); // stays on its own bus
    ASSERT_EQ(ZSim_AttachPort(1, 3, 1), ZANDREL_OK);

    DOV_Msg sent = Frame(0x1ABCDE, {1, 2, 3, 4, 5, 6, 7, 8});
    sent.Rtr = 0;
    std::memset(sent.Reserved0, 0xA5, sizeof sent.Reserved0); // bytes the driver must carry unchanged
    std::memset(sent.Reserved1, 0x5A, sizeof sent.Reserved1);
    sent.Pad[1] = 0x77;
    const uint64_t before = ZSim_Now();
    ASSERT_EQ(CAN_SendMsg(0, 1, &sent), ZANDREL_OK);
    const uint64_t after = ZSim_Now();

    EXPECT_EQ(CAN_RxMsgCount(0, 1), 0u);
    EXPECT_EQ(CAN_RxMsgCount(0, 2), 0u);
    ASSERT_EQ(CAN_RxMsgCount(1, 3), 1u);
    DOV_Msg received{};
    ASSERT_EQ(CAN_ReceiveMsg(1, 3, &received), ZANDREL_OK);
    EXPECT_TRUE(SameRecord(received, sent));

    const auto log = TakeSent(0, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(SameRecord(log[0].msg, sent));
    EXPECT_GE(log[0].time_us, before);
    EXPECT_LE(log[0].time_us, after);
    EXPECT_EQ(ZSim_SentCount(0, 1), 0u); // taken
    EXPECT_EQ(ZSim_SentCount(1, 3), 0u);

    // And back the other way, oldest first.
    const DOV_Msg a = Frame(0x701, {0x05}), b = Frame(0x702, {0x7F});
    ASSERT_EQ(CAN_SendMsg(1, 3, &a), ZANDREL_OK);
    ASSERT_EQ(CAN_SendMsg(1, 3, &b), ZANDREL_OK);
    const auto frames = ReceiveAll(0, 1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(SameRecord(frames[0], a));
    EXPECT_TRUE(SameRecord(frames[1], b));
}

TEST_F(Bus, OnlyConfiguredPortsOfActiveBoardsTakePartInTraffic) {
    OpenPort(0, 1);
    ASSERT_EQ(CAN_ActiveBoard(1), ZANDREL_OK);
    ASSERT_EQ(CAN_Init(1, 1), ZANDREL_OK); // initialised, no bit rate yet
    ASSERT_EQ(ZSim_AttachPort(1, 1, 1), ZANDREL_OK);
    const DOV_Msg msg = Frame(0x80);
    ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
    EXPECT_EQ(CAN_RxMsgCount(1, 1), 0u);
    EXPECT_EQ(ZSim_InjectFrame(1, 1, &msg), ZANDREL_ERR_NOT_CONFIGURED);
    EXPECT_EQ(ZSim_InjectFrame(1, 2, &msg), ZANDREL_ERR_PORT_NOT_INIT);
    EXPECT_EQ(ZSim_InjectFrame(0, 1, nullptr), ZANDREL_ERR_NULL);

    const auto config = Config();
    ASSERT_EQ(CAN_Config(1, 1, config.data()), ZANDREL_OK);
    ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
    EXPECT_EQ(CAN_RxMsgCount(1, 1), 1u);
    ASSERT_EQ(CAN_CloseBoard(1), ZANDREL_OK);
    ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
    EXPECT_EQ(ZSim_RxPending(1, 1), 0u);
}

TEST_F(Bus, AttachChecksItsArguments) {
    EXPECT_EQ(ZSim_AttachPort(8, 1, 1), ZANDREL_ERR_NO_BOARD);
    EXPECT_EQ(ZSim_AttachPort(0, 0, 1), ZANDREL_ERR_BAD_PORT);
    EXPECT_EQ(ZSim_AttachPort(0, 1, 0), ZSIM_ERR_BAD_BUS);
    EXPECT_EQ(ZSim_AttachPort(0, 1, 65), ZSIM_ERR_BAD_BUS);
    EXPECT_EQ(ZSim_AttachPort(5, 2, 64), ZANDREL_OK); // wiring of a board that is not fitted
    EXPECT_EQ(ZSim_PortBus(5, 2), 64u);
    ZSim_Reset();
    EXPECT_EQ(ZSim_PortBus(5, 2), 22u);
}

TEST_F(Bus, FullFifoLosesNewFramesAndCountsThem) {
    OpenPort(0, 1);
    constexpr uint32_t extra = 5;
    for (uint32_t i = 0; i < ZSIM_RX_FIFO_DEPTH + extra; ++i) {
        DOV_Msg msg = Frame(0x181, {uint8_t(i), uint8_t(i >> 8)});
        ASSERT_EQ(ZSim_InjectFrame(0, 1, &msg), ZANDREL_OK);
    }
    EXPECT_EQ(CAN_RxMsgCount(0, 1), ZSIM_RX_FIFO_DEPTH);
    EXPECT_EQ(ZSim_RxOverruns(0, 1), extra);
    uint8_t status = 0;
    EXPECT_EQ(CAN_Status(0, 1, &status), ZANDREL_OK);
    EXPECT_EQ(status & 1u, 1u);

    const auto frames = ReceiveAll(0, 1);
    ASSERT_EQ(frames.size(), ZSIM_RX_FIFO_DEPTH);
    for (uint32_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].Data[0] | frames[i].Data[1] << 8, int(i)); // the oldest ones kept, in order
    }
    EXPECT_EQ(CAN_ClearDataOverrun(0, 1), ZANDREL_OK);
    EXPECT_EQ(ZSim_RxOverruns(0, 1), 0u);
    EXPECT_EQ(CAN_Status(0, 1, &status), ZANDREL_OK);
    EXPECT_EQ(status, 0u);
}

TEST_F(Bus, AcceptanceFilterComparesTheBitsTheMaskDoesNotCover) {
    struct Case {
        uint32_t code, mask, cob_id;
        bool heard;
    };
    const Case cases[] = {
        {0, 0xFFFFFFFF, 0x123, true},        // everything
        {0x181, 0, 0x181, true},             // exact match
        {0x181, 0, 0x182, false},
        {0x180, 0x07F, 0x1FF, true},         // 0x180..0x1FF
        {0x180, 0x07F, 0x200, false},
        {0x180, 0x07F, 0x17F, false},
        {0x1ABCDE00, 0xFF, 0x1ABCDE42, true}, // 29-bit identifiers alike
        {0x1ABCDE00, 0xFF, 0x1ABCDF42, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << "/" << c.mask << " " << c.cob_id);
        const auto config = Config(c.code, c.mask);
        ZSim_Reset();
        OpenPort(0, 1);
        OpenPort(0, 2);
        ASSERT_EQ(CAN_Config(0, 2, config.data()), ZANDREL_OK);
        ASSERT_EQ(ZSim_AttachPort(0, 2, 1), ZANDREL_OK);
        const DOV_Msg msg = Frame(c.cob_id);
        ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);   // from the bus
        ASSERT_EQ(ZSim_InjectFrame(0, 2, &msg), ZANDREL_OK); // and injected
        EXPECT_EQ(CAN_RxMsgCount(0, 2), c.heard ? 2u : 0u);
    }
}

TEST_F(Bus, MalformedFramesAreRefusedAndNothingGoesOut) {
    OpenPort(0, 1);
    OpenPort(0, 2);
    ASSERT_EQ(ZSim_AttachPort(0, 2, 1), ZANDREL_OK);
    struct Case {
        uint32_t cob_id;
        uint8_t format, dlc;
        uint16_t expected;
    };
    const Case cases[] = {
        {0x7FF, 0, 8, ZANDREL_OK},
        {0x800, 0, 0, ZANDREL_ERR_BAD_FRAME},
        {0x1FFFFFFF, 1, 0, ZANDREL_OK},
        {0x20000000, 1, 0, ZANDREL_ERR_BAD_FRAME},
        {0x100, 0, 9, ZANDREL_ERR_BAD_FRAME},
        {0x100, 2, 1, ZANDREL_ERR_BAD_FRAME},
    };
    uint32_t accepted = 0;
    for (const Case &c : cases) {
        DOV_Msg msg = Frame(0);
        msg.CobId = c.cob_id;
        msg.Format = c.format;
        msg.Dlc = c.dlc;
        EXPECT_EQ(CAN_SendMsg(0, 1, &msg), c.expected) << std::hex << c.cob_id;
        EXPECT_EQ(ZSim_InjectFrame(0, 1, &msg), c.expected) << std::hex << c.cob_id;
        EXPECT_EQ(ZSim_BusTransmit(1, &msg, 0), c.expected) << std::hex << c.cob_id;
        if (c.expected == ZANDREL_OK) ++accepted;
    }
    EXPECT_EQ(ZSim_SentCount(0, 1), accepted);
    EXPECT_EQ(CAN_RxMsgCount(0, 2), 2 * accepted); // sent by port 1 and by the device
    EXPECT_EQ(CAN_RxMsgCount(0, 1), 2 * accepted); // injected and by the device
}

TEST_F(Bus, SentLogKeepsTheNewestFrames) {
    OpenPort(0, 1);
    constexpr uint32_t extra = 3;
    for (uint32_t i = 0; i < ZSIM_SENT_LOG_DEPTH + extra; ++i) {
        DOV_Msg msg = Frame(0x200, {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)});
        ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
    }
    EXPECT_EQ(ZSim_SentCount(0, 1), ZSIM_SENT_LOG_DEPTH);
    ZSimFrame first[2];
    ASSERT_EQ(ZSim_TakeSent(0, 1, first, 2), 2u);
    EXPECT_EQ(first[0].msg.Data[0], extra);
    EXPECT_LE(first[0].time_us, first[1].time_us);
    EXPECT_EQ(ZSim_TakeSent(0, 1, nullptr, 10), 10u); // dropped
    EXPECT_EQ(ZSim_SentCount(0, 1), ZSIM_SENT_LOG_DEPTH - 12);
    EXPECT_EQ(ZSim_TakeSent(9, 1, first, 2), 0u);
}

} // namespace
} // namespace zandrel::test

// A real port (SLCAN through a pty, or SocketCAN records over a socketpair)
// against the peer of tests/drivers/peer/: python-can's own slcan and
// SocketCAN code on the far end. Each case runs in a harness of its own
// (tests/drivers/CMakeLists.txt), since some take the line away.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>

#include <zandrel/sim.h>

#include "peer_protocol.h"

namespace zandrel::test {
namespace {

using Clock = std::chrono::steady_clock;
// A driver port is tested against a peer process at the far end of the line. A test usually sends
// a command frame, exchanges table or burst frames with the peer, and waits for the reply that
// closes the exchange; frames received before the reply are collected and compared whole. The
// fixture resets the driver, opens the port with an open filter and closes the board afterwards,
// so a test must leave the board active. The transport named in the environment decides how the
// port is attached and which tests are skipped.
constexpr uint8_t kBoard = 0;
constexpr uint8_t kPort = 1;
constexpr uint32_t kBurstLength = 10000;
// Bits of the byte that CAN_Status fills in; zero means neither condition holds.
constexpr uint8_t kStatusOverrun = 0x01;
constexpr uint8_t kStatusBusOff = 0x02;

// Code and mask are laid out low byte first, followed by the baud rate: a code of 0x700 becomes 00
// 07 00 00.
std::array<uint8_t, 9> Config(uint32_t acc_code, uint32_t acc_mask) {
    return {uint8_t(acc_code), uint8_t(acc_code >> 8), uint8_t(acc_code >> 16), uint8_t(acc_code >> 24),
            uint8_t(acc_mask), uint8_t(acc_mask >> 8), uint8_t(acc_mask >> 16), uint8_t(acc_mask >> 24),
            DOV_BAUD_1M};
}

class RealPort : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PeerTransport()) {
            GTEST_SKIP() << "needs a peer: run through tests/drivers/peer/harness.py";
        }
        ZSim_Reset();
        if (std::string(PeerTransport()) == "socketpair") {
            // The harness passes the number of an already open socket in the environment. It is
            // attached before the board is activated.
            const char *descriptor = std::getenv("ZANDREL_TEST_CAN_SOCKET");
            ASSERT_NE(descriptor, nullptr);
            ASSERT_EQ(ZSim_AttachCanSocket(kBoard, kPort, std::atoll(descriptor)), ZANDREL_OK);
        }
        ASSERT_EQ(CAN_ActiveBoard(kBoard), ZANDREL_OK);
        ASSERT_EQ(CAN_Init(kBoard, kPort), ZANDREL_OK);
        // Mask bits set to one are ignored, so this accepts any identifier.
        Configure(0, 0xFFFFFFFF);
    }

    void TearDown() override {
        // TearDown also runs after a skip, when no board was activated.
        if (PeerTransport()) {
            EXPECT_EQ(CAN_CloseBoard(kBoard), ZANDREL_OK);
        }
    }

    static void Configure(uint32_t acc_code, uint32_t acc_mask) {
        const auto config = Config(acc_code, acc_mask);
        // A fatal failure here leaves this helper but does not stop the test that called it.
        ASSERT_EQ(CAN_Config(kBoard, kPort, config.data()), ZANDREL_OK);
    }

    static bool SerialLine() { return std::string(PeerTransport()) == "slcan"; }

    // Receives a burst of `count` sequence frames up to the peer's reply.
    void ExpectBurstFromPeer(uint32_t count) {
        DOV_Msg reply{};
        std::vector<DOV_Msg> frames;
        ASSERT_TRUE(line_.AwaitReply(kSendBurst, reply, &frames));
        // The count is checked first, so the loop below cannot index past the end. The message
        // tells frames lost in the driver's FIFO from frames that never came.
        ASSERT_EQ(frames.size(), count) << ZSim_RxOverruns(kBoard, kPort) << " lost to a full FIFO";
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_TRUE(SameRecord(frames[i], BurstFrame(i))) << i << ": " << Describe(frames[i]);
    }

    PeerLine line_{kBoard, kPort};
};

TEST_F(RealPort, FramesOfEveryKindGoBothWaysByteForByte) {
    const std::vector<DOV_Msg> table = FrameTable();
    // A table that failed to parse would be empty and let the comparisons below pass without
    // testing anything.
    ASSERT_GE(table.size(), 12u);

    // The command goes first, so the peer knows what the following frames are for.
    line_.Command(kCheckTable);
    for (const DOV_Msg &frame : table) ASSERT_EQ(line_.Send(frame), ZANDREL_OK);
    DOV_Msg reply{};
    ASSERT_TRUE(line_.AwaitReply(kCheckTable, reply));
    // On a mismatch the reply's value says which table frame differed.
    EXPECT_EQ(PeerLine::Status(reply), 0) << "the peer saw table frame " << PeerLine::Value(reply) << " differ";

    line_.Command(kSendTable);
    std::vector<DOV_Msg> received;
    ASSERT_TRUE(line_.AwaitReply(kSendTable, reply, &received));
    ASSERT_EQ(received.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_TRUE(SameRecord(received[i], table[i])) << i << ": " << Describe(received[i]);
}

TEST_F(RealPort, BurstsOfTenThousandFramesEachWayArriveWholeAndInOrder) {
    line_.Command(kExpectBurst, kBurstLength);
    // Send waits while the transmit side is full, so a burst longer than the buffers still goes
    // out complete.
    for (uint32_t i = 0; i < kBurstLength; ++i) ASSERT_EQ(line_.Send(BurstFrame(i)), ZANDREL_OK);
    DOV_Msg reply{};
    ASSERT_TRUE(line_.AwaitReply(kExpectBurst, reply));
    EXPECT_EQ(PeerLine::Status(reply), 0);
    EXPECT_EQ(PeerLine::Value(reply), kBurstLength);

    line_.Command(kSendBurst, kBurstLength);
    ExpectBurstFromPeer(kBurstLength);
    // Starting from 0xFF makes a status that was never written fail the check below.
    uint8_t status = 0xFF;
    ASSERT_EQ(CAN_Status(kBoard, kPort, &status), ZANDREL_OK);
    EXPECT_EQ(status, 0);
}

TEST_F(RealPort, AFrameArrivingEndsTheWaitAtOnce) {
    line_.Command(kSendTable);
    const auto start = Clock::now();
    // The wait may last 60 seconds. Returning in less than 30 shows that the frame ended it, not
    // the timeout.
    EXPECT_EQ(ZDR_WaitRx(kBoard, kPort, 60000), ZANDREL_OK);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    DOV_Msg reply{};
    // Reading up to the reply lets the peer finish its table before the board is closed.
    ASSERT_TRUE(line_.AwaitReply(kSendTable, reply));
}

TEST_F(RealPort, TheAcceptanceFilterAppliesInTheDriver) {
    // Only identifiers with bits 8..10 set (the peer's reply has them too).
    constexpr uint32_t kCode = 0x700;
    // The inverted mask leaves bits 8 to 10 to be compared: 0x705 passes, while 0x123 differs from
    // 0x700 in those bits and is dropped.
    constexpr uint32_t kMask = ~uint32_t{0x700};
    Configure(kCode, kMask);
    line_.Command(kSendTable);
    std::vector<DOV_Msg> received;
    DOV_Msg reply{};
    ASSERT_TRUE(line_.AwaitReply(kSendTable, reply, &received));
    // The expected frames are picked from the table by the same rule, in table order, so the test
    // follows changes to the table.
    std::vector<DOV_Msg> expected;
    for (const DOV_Msg &frame : FrameTable())
        if (((frame.CobId ^ kCode) & ~kMask) == 0) expected.push_back(frame);
    // This keeps the test meaningful: with nothing expected, a filter that drops too much would
    // pass.
    ASSERT_GE(expected.size(), 4u);
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(SameRecord(received[i], expected[i])) << i << ": " << Describe(received[i]);
}

TEST_F(RealPort, NoiseBetweenFramesLosesNothing) {
    if (!SerialLine()) {
        GTEST_SKIP() << "noise is a serial line's";
    }
    line_.Command(kSendNoisyTable);
    std::vector<DOV_Msg> received;
    DOV_Msg reply{};
    ASSERT_TRUE(line_.AwaitReply(kSendNoisyTable, reply, &received));
    const std::vector<DOV_Msg> table = FrameTable();
    // An equal count also shows that no noise was taken for a frame.
    ASSERT_EQ(received.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_TRUE(SameRecord(received[i], table[i])) << i << ": " << Describe(received[i]);
}

TEST_F(RealPort, ErrorFramesShowInTheStatus) {
    if (SerialLine()) {
        GTEST_SKIP() << "error frames are SocketCAN's";
    }
    // These are error class bits from SocketCAN's error frames, sent to the peer as the command's
    // argument.
    constexpr uint32_t kBusOff = 0x040, kRestarted = 0x100, kControllerOverflow = 0x004;
    DOV_Msg reply{};
    uint8_t status = 0xFF;
    line_.Command(kSendErrorFrame, kBusOff);
    // The status is read after the reply, which serves as the sign that the error frame has come
    // through.
    ASSERT_TRUE(line_.AwaitReply(kSendErrorFrame, reply));
    ASSERT_EQ(CAN_Status(kBoard, kPort, &status), ZANDREL_OK);
    EXPECT_EQ(status, kStatusBusOff);
    // Sending still goes to the socket: the kernel decides about bus off.
    EXPECT_EQ(line_.Send(BurstFrame(0)), ZANDREL_OK);

    line_.Command(kSendErrorFrame, kRestarted);
    ASSERT_TRUE(line_.AwaitReply(kSendErrorFrame, reply));
    ASSERT_EQ(CAN_Status(kBoard, kPort, &status), ZANDREL_OK);
    // The restart clears the bus-off bit set before.
    EXPECT_EQ(status, 0);

    line_.Command(kSendErrorFrame, kControllerOverflow);
    ASSERT_TRUE(line_.AwaitReply(kSendErrorFrame, reply));
    ASSERT_EQ(CAN_Status(kBoard, kPort, &status), ZANDREL_OK);
    // Comparing the whole byte also shows that bus off has not come back.
    EXPECT_EQ(status, kStatusOverrun);
    EXPECT_EQ(ZSim_RxOverruns(kBoard, kPort), 1u);
    EXPECT_EQ(CAN_RxMsgCount(kBoard, kPort), 0) << "error frames never reach the FIFO";
}

TEST_F(RealPort, ALineThatVanishesMidTransferFailsSendsAndHangsNothing) {
    constexpr uint32_t kBeforeVanishing = 2000;
    line_.Command(kVanish, kBeforeVanishing);
    // The peer drains the line from its reply on (python-can's own reading
    // would fall behind a full line), then sends its burst and vanishes.
    DOV_Msg reply{};
    ASSERT_TRUE(line_.AwaitReply(kVanish, reply));
    // Send and receive at full speed until the device is gone.
    std::vector<DOV_Msg> received;
    // The deadline turns a driver that never reports the loss into a failure after the loop.
    const auto deadline = Clock::now() + kPeerPatience;
    uint16_t code = ZANDREL_OK;
    uint32_t sent = 0;
    DOV_Msg msg{};
    while (code != ZANDREL_ERR_DEVICE_LOST && Clock::now() < deadline) {
        // The assignment yields msg itself, so its address stays valid for the call. The number
        // advances only after a successful send, so a frame refused for lack of room is tried
        // again.
        code = CAN_SendMsg(kBoard, kPort, &(msg = BurstFrame(sent)));
        if (code == ZANDREL_OK) ++sent;
        else ASSERT_TRUE(code == ZANDREL_ERR_TX_FULL || code == ZANDREL_ERR_DEVICE_LOST) << code;
        // With no room to send, the loop waits up to a millisecond for reception instead of
        // spinning, then empties the FIFO so the peer's burst keeps flowing.
        if (code == ZANDREL_ERR_TX_FULL) ZDR_WaitRx(kBoard, kPort, 1);
        while (CAN_ReceiveMsg(kBoard, kPort, &msg) == ZANDREL_OK) received.push_back(msg);
    }
    ASSERT_EQ(code, ZANDREL_ERR_DEVICE_LOST);
    // The reader may still file what the device delivered before its end;
    // a wait that runs out means it is through.
    while (ZDR_WaitRx(kBoard, kPort, 200) == ZANDREL_OK) {
        while (CAN_ReceiveMsg(kBoard, kPort, &msg) == ZANDREL_OK) received.push_back(msg);
    }
    // What came before the end came whole and in order.
    ASSERT_LE(received.size(), kBeforeVanishing);
    for (uint32_t i = 0; i < received.size(); ++i) ASSERT_TRUE(SameRecord(received[i], BurstFrame(i))) << i;

    uint8_t status = 0;
    ASSERT_EQ(CAN_Status(kBoard, kPort, &status), ZANDREL_OK);
    // Masked, since other status bits may be set as well.
    EXPECT_EQ(status & kStatusBusOff, kStatusBusOff);
    EXPECT_EQ(CAN_SendMsg(kBoard, kPort, &msg), ZANDREL_ERR_DEVICE_LOST);
    const auto waiting = Clock::now();
    // Waiting on a lost line is not an error of its own: it runs out like any quiet wait. The
    // limit below is generous and is there to catch a hang.
    EXPECT_EQ(ZDR_WaitRx(kBoard, kPort, 20), ZANDREL_ERR_RX_EMPTY);
    EXPECT_LT(Clock::now() - waiting, std::chrono::seconds(5));
    // Opening it again fails while it is gone; closing is prompt.
    const auto config = Config(0, 0xFFFFFFFF);
    // Configuring the port again does not hide the loss while the device is gone.
    EXPECT_EQ(CAN_Config(kBoard, kPort, config.data()), ZANDREL_ERR_DEVICE_LOST);
    const auto closing = Clock::now();
    EXPECT_EQ(CAN_CloseBoard(kBoard), ZANDREL_OK);
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(5));
    ASSERT_EQ(CAN_ActiveBoard(kBoard), ZANDREL_OK); // for TearDown
}

} // namespace
} // namespace zandrel::test

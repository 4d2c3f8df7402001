// Raw frames beside the master's services: DOV_SendFrame sends what it is
// given, DOV_ListenFrames / DOV_ReceiveFrame hand out a copy of every frame
// the port receives without taking anything from the master's own rings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "await_condition.h"
#include "master/runtime/frame_tap.h"
#include "sim_fixture.h"

namespace tarnvik::test {
namespace {

DOV_Msg Record(uint32_t cob_id, uint8_t format, uint8_t rtr, uint8_t dlc, std::initializer_list<uint8_t> data) {
    DOV_Msg msg{};
    msg.CobId = cob_id;
    msg.Format = format;
    msg.Rtr = rtr;
    msg.Dlc = dlc;
    uint8_t i = 0;
    for (uint8_t byte : data) msg.Data[i++] = byte;
    return msg;
}

bool SameFields(const DOV_Msg &a, const DOV_Msg &b) {
    return a.Format == b.Format && a.CobId == b.CobId && a.Rtr == b.Rtr && a.Dlc == b.Dlc &&
           std::memcmp(a.Data, b.Data, sizeof a.Data) == 0;
}

class RawFrames : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa);
    }
};

TEST_F(RawFrames, AFrameGoesOutAsGivenAndNothingElseIsRead) {
    struct Case {
        DOV_Msg given;
        DOV_Msg sent;
    };
    DOV_Msg beyond_dlc = Record(0x123, 0, 0, 2, {0x11, 0x22, 0x33, 0x44});
    std::memset(beyond_dlc.Reserved0, 0xEE, sizeof beyond_dlc.Reserved0);
    const Case cases[] = {
        {beyond_dlc, Record(0x123, 0, 0, 2, {0x11, 0x22})},
        {Record(0x7FF, 0, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}), Record(0x7FF, 0, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8})},
        {Record(0x1ABCDEF0, 1, 0, 1, {0x5A}), Record(0x1ABCDEF0, 1, 0, 1, {0x5A})},
        {Record(0x10, 1, 0, 0, {}), Record(0x10, 1, 0, 0, {})}, // a small identifier in the 29-bit format
        {Record(0x705, 0, 1, 1, {0x99}), Record(0x705, 0, 1, 1, {})}, // a remote frame carries no data
        {Record(0x000, 0, 0, 2, {0x01, 0x00}), Record(0x000, 0, 0, 2, {0x01, 0x00})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given.CobId);
        ASSERT_EQ(DOV_SendFrame(pa.data(), &c.given), DOV_OK);
        const std::vector<ZSimFrame> sent = TakeSent(0, 1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(SameFields(sent[0].msg, c.sent));
        const uint8_t zero[8] = {};
        EXPECT_EQ(std::memcmp(sent[0].msg.Reserved0, zero, sizeof zero), 0);
    }
}

TEST_F(RawFrames, AFrameNoControllerCanSendIsRefused) {
    const DOV_Msg refused[] = {
        Record(0x800, 0, 0, 0, {}),        // 12 bits in the 11-bit format
        Record(0x20000000, 1, 0, 0, {}),   // 30 bits
        Record(0x100, 2, 0, 0, {}),        // no such format
        Record(0x100, 0, 2, 0, {}),        // RTR is 0 or 1
        Record(0x100, 0, 0, 9, {}),        // DLC 0..8
    };
    for (const DOV_Msg &msg : refused) EXPECT_EQ(DOV_SendFrame(pa.data(), &msg), DOV_ERR_ARGUMENT);
    EXPECT_EQ(DOV_SendFrame(pa.data(), nullptr), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(ZSim_SentCount(0, 1), 0u);
    const DOV_Msg good = Record(0x100, 0, 0, 0, {});
    EXPECT_EQ(DOV_SendFrame(nullptr, &good), DOV_ERR_BAD_PORT);
    ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    EXPECT_EQ(DOV_SendFrame(pa.data(), &good), DOV_ERR_NOT_RUNNING);
    ASSERT_EQ(DOV_CloseBoard(0), DOV_OK);
    EXPECT_EQ(DOV_SendFrame(pa.data(), &good), DOV_ERR_BOARD_NOT_ACTIVE);
    StartMaster(0, 1, pa);
    ZSim_FailNext(ZSIM_CAN_SendMsg, 1010);
    EXPECT_EQ(DOV_SendFrame(pa.data(), &good), 1010) << "the driver's code as it came";
}

TEST_F(RawFrames, ACopyOfEveryReceivedFrameWhateverTheMasterDoesWithIt) {
    DOV_Msg got{};
    uint32_t lost = 99;
    // COB-ID 0 is the registry's sentinel: the master files it as a PDO
    // frame, so the queue shows when it was dispatched.
    const DOV_Msg before = Record(0x000, 0, 0, 2, {0x80, 0x00});
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &before), ZANDREL_OK);
    ASSERT_TRUE(AwaitCondition([&] { return DOV_ResPDOCount(pa.data()) == 1; }));
    ASSERT_EQ(DOV_ReceiveFrame(pa.data(), &got, 0, &lost), DOV_ERR_TIMEOUT) << "not listening then";
    EXPECT_EQ(lost, 0u);
    ASSERT_EQ(DOV_ListenFrames(pa.data(), 1), DOV_OK);
    // A frame the master drops (no node 5 is known), a frame it files, a
    // 29-bit remote frame.
    const DOV_Msg frames[] = {Record(0x585, 0, 0, 8, {0x43, 0x00, 0x10, 0x00, 1, 2, 3, 4}),
                              Record(0x000, 0, 0, 2, {0x01, 0x05}), Record(0x12345, 1, 1, 4, {})};
    for (const DOV_Msg &frame : frames) ASSERT_EQ(ZSim_InjectFrame(0, 1, &frame), ZANDREL_OK);
    for (const DOV_Msg &frame : frames) {
        std::memset(&got, 0, sizeof got);
        ASSERT_EQ(DOV_ReceiveFrame(pa.data(), &got, 10000, &lost), DOV_OK);
        EXPECT_TRUE(SameFields(got, frame)) << std::hex << got.CobId;
        EXPECT_EQ(lost, 0u);
    }
    EXPECT_EQ(DOV_ReceiveFrame(pa.data(), &got, 0, nullptr), DOV_ERR_TIMEOUT);
    // The master's own queue got what it files, as before.
    EXPECT_EQ(DOV_ResPDOCount(pa.data()), 2);
    EXPECT_EQ(DOV_ReceiveFrame(pa.data(), nullptr, 0, nullptr), DOV_ERR_NULL_POINTER);
}

TEST_F(RawFrames, AWaitEndsWhenListeningStopsOrTheMasterStops) {
    ASSERT_EQ(DOV_ListenFrames(pa.data(), 1), DOV_OK);
    for (int round = 0; round < 2; ++round) {
        std::atomic<uint16_t> result{0xFFFF};
        std::thread receiver([&] {
            DOV_Msg got{};
            result = DOV_ReceiveFrame(pa.data(), &got, 600000, nullptr);
        });
        // Whichever comes first, the wait or the ending, the receiver returns
        // 100: a test that waits ten minutes here has found the fault.
        if (round == 0) {
            ASSERT_EQ(DOV_ListenFrames(pa.data(), 0), DOV_OK);
        } else {
            ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
        }
        receiver.join();
        // 50 when the stop came before the call did.
        EXPECT_TRUE(result == DOV_ERR_TIMEOUT || (round == 1 && result == DOV_ERR_NOT_RUNNING)) << result;
        if (round == 0) {
            ASSERT_EQ(DOV_ListenFrames(pa.data(), 1), DOV_OK);
        }
    }
    EXPECT_EQ(DOV_ListenFrames(pa.data(), 1), DOV_ERR_NOT_RUNNING);
    auto config = MasterConfig();
    ASSERT_EQ(DOV_InitMaster(pa.data(), config.data(), 500), DOV_OK);
    const DOV_Msg frame = Record(0x181, 0, 0, 1, {7});
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &frame), ZANDREL_OK);
    DOV_Msg got{};
    EXPECT_EQ(DOV_ReceiveFrame(pa.data(), &got, 0, nullptr), DOV_ERR_TIMEOUT) << "a new master does not listen";
}

TEST(FrameTap, KeepsTheNewestFramesAndCountsTheLostOnes) {
    FrameTap tap;
    DOV_Msg frame{};
    uint32_t lost = 0;
    tap.copy(frame);
    EXPECT_FALSE(tap.take(frame, lost)) << "copies only while listening";
    tap.listen(true);
    for (uint32_t i = 0; i < FrameTap::kCapacity + 5; ++i) {
        frame.CobId = i;
        tap.copy(frame);
    }
    ASSERT_TRUE(tap.take(frame, lost));
    EXPECT_EQ(frame.CobId, 5u);
    EXPECT_EQ(lost, 5u);
    ASSERT_TRUE(tap.take(frame, lost));
    EXPECT_EQ(lost, 0u) << "counted once";
    tap.listen(true);
    EXPECT_FALSE(tap.take(frame, lost)) << "listening afresh starts empty";
}

} // namespace
} // namespace tarnvik::test

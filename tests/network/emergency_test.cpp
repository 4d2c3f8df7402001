// Emergency messages through DOV_ReadEMCY: order of arrival, the 126-record
// limit, what the caller's record keeps, and a device's emergency.
#include "master/runtime/cob_registry.h"
#include "master/runtime/message_buffers.h"
#include "master/runtime/port_records.h"
#include "network_fixture.h"
#include "receive_pass.h"

namespace tarnvik::test {
namespace {

class Emergency : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa);
        for (uint8_t node : {2, 5}) ASSERT_EQ(RegisterCobId(Master(), node, kKindEmcy, 0x80u + node), DOV_OK);
    }
    static Port &Master() { return PortOf({0, 1}); }
    // Puts EMCY frames on the port and waits until the receive thread has
    // filed them (the ring holds at most 126 unread).
    void Arrive(const std::vector<DOV_Msg> &frames) {
        auto &ring = Master().buffers()->Emergencies;
        const uint32_t expected = std::min<uint32_t>(ring.unread() + static_cast<uint32_t>(frames.size()), 126);
        for (const DOV_Msg &frame : frames) ASSERT_EQ(ZSim_InjectFrame(0, 1, &frame), 0);
        AwaitCondition([] { return ZSim_RxPending(0, 1) == 0; });
        AwaitReceivePass();  // the frame taken last is in the ring
        ASSERT_EQ(ring.unread(), expected);
    }
    static DOV_Msg Emcy(uint8_t node, uint16_t number) {
        return Frame(0x80u + node, {uint8_t(number), uint8_t(number >> 8), 0x01, 0, 0, 0, 0, node});
    }
    static DOV_Msg Blank() {
        DOV_Msg record;
        std::memset(&record, 0xAA, sizeof record);
        return record;
    }
};

TEST_F(Emergency, MessagesOfAllNodesComeInOrderOfArrival) {
    const DOV_Msg blank = Blank();
    DOV_Msg record = blank;
    EXPECT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_ERR_NO_EMCY);
    EXPECT_EQ(std::memcmp(&record, &blank, sizeof record), 0);  // not written

    Arrive({Emcy(2, 1), Emcy(5, 2), Emcy(2, 3)});
    for (auto [node, number] : {std::pair{2, 1}, {5, 2}, {2, 3}}) {
        record = Blank();
        ASSERT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_OK);
        const DOV_Msg expected = Emcy(static_cast<uint8_t>(node), static_cast<uint16_t>(number));
        EXPECT_EQ(record.CobId, expected.CobId);
        EXPECT_EQ(record.Format, 0);
        EXPECT_EQ(record.Rtr, 0);
        EXPECT_EQ(record.Dlc, 8);
        EXPECT_EQ(std::memcmp(record.Data, expected.Data, 8), 0);
        // Only the frame's fields are written.
        for (uint8_t byte : record.Reserved0) EXPECT_EQ(byte, 0xAA);
        for (uint8_t byte : record.Pad) EXPECT_EQ(byte, 0xAA);
        for (uint8_t byte : record.Reserved1) EXPECT_EQ(byte, 0xAA);
    }
    EXPECT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_ERR_NO_EMCY);
}

TEST_F(Emergency, ReadingGoesOnPastTheEndOfTheRing) {
    DOV_Msg record;
    for (uint16_t batch = 0; batch < 4; ++batch) {
        std::vector<DOV_Msg> frames;
        for (uint16_t i = 0; i < 50; ++i) frames.push_back(Emcy(5, static_cast<uint16_t>(batch * 50 + i)));
        Arrive(frames);
        for (uint16_t i = 0; i < 50; ++i) {
            ASSERT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_OK);
            EXPECT_EQ(record.Data[0] | (record.Data[1] << 8), batch * 50 + i);
        }
    }
    EXPECT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_ERR_NO_EMCY);
}

TEST_F(Emergency, AFullRingKeepsThe126Newest) {
    std::vector<DOV_Msg> frames;
    for (uint16_t i = 0; i < 130; ++i) frames.push_back(Emcy(2, i));
    Arrive(frames);
    DOV_Msg record;
    for (uint16_t i = 4; i < 130; ++i) {
        ASSERT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_OK);
        EXPECT_EQ(record.Data[0], i);
    }
    EXPECT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_ERR_NO_EMCY);
}

TEST_F(Emergency, EntryChecks) {
    std::array<uint8_t, 2> other_port{0, 2}, inactive_board{1, 1};
    DOV_Msg record;
    EXPECT_EQ(DOV_ReadEMCY(pa.data(), nullptr), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(DOV_ReadEMCY(other_port.data(), &record), DOV_ERR_NOT_RUNNING);
    EXPECT_EQ(DOV_ReadEMCY(inactive_board.data(), &record), DOV_ERR_BOARD_NOT_ACTIVE);
    EXPECT_EQ(DOV_ReadEMCY(nullptr, &record), DOV_ERR_BAD_PORT);
}

using DeviceEmergency = DeviceNode;

TEST_F(DeviceEmergency, ADevicesEmergencyArrivesAsItSentIt) {
    const uint8_t manufacturer[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(ZSim_DeviceSendEmcy(device, 0x2310, 0x03, manufacturer), 0u);
    DOV_Msg record{};
    ASSERT_TRUE(AwaitCondition([&] { return DOV_ReadEMCY(pa.data(), &record) == DOV_OK; }));
    EXPECT_EQ(record.CobId, 0x85u);
    const uint8_t expected[8] = {0x10, 0x23, 0x03, 1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(record.Data, expected, 8), 0);
}

} // namespace
} // namespace tarnvik::test

// Emergencies: the frame, the error register, the pre-defined error field.
#include "device_harness.h"

namespace zsim::device::test {
namespace {

Outbox Emcy(Harness &h, uint16_t code, uint8_t reg, std::array<uint8_t, 5> manufacturer = {}) {
    Outbox out;
    h.device.send_emergency(code, reg, manufacturer, h.now_us, out);
    return out;
}

TEST(Emcy, FrameAndErrorHistory) {
    Harness h;
    EXPECT_EQ(Emcy(h, 0x2310, 0x03, {0xA1, 0xB2, 3, 4, 5}), Outbox{F(0x85, {0x10, 0x23, 0x03, 0xA1, 0xB2, 3, 4, 5})});
    EXPECT_EQ(h.Number(0x1001, 0), 0x03u);
    EXPECT_EQ(h.SdoOne({0x40, 0x03, 0x10, 0x00}), F(0x585, {0x4F, 0x03, 0x10, 0x00, 1, 0, 0, 0}));
    EXPECT_EQ(h.SdoOne({0x40, 0x03, 0x10, 0x01}), F(0x585, {0x43, 0x03, 0x10, 0x01, 0x10, 0x23, 0xA1, 0xB2}));
    EXPECT_EQ(h.SdoOne({0x40, 0x03, 0x10, 0x02}), Abort5(0x1003, 2, 0x08000024)); // not in use

    // Newest first; the field holds 8, the oldest fall off.
    for (uint16_t i = 1; i <= 9; ++i) Emcy(h, uint16_t(0x5000 + i), 0x01);
    EXPECT_EQ(h.Number(0x1003, 0), 8u);
    EXPECT_EQ(h.Number(0x1003, 1), 0x5009u);
    EXPECT_EQ(h.Number(0x1003, 8), 0x5002u);
    // An error reset (code 0) is sent but not recorded.
    EXPECT_EQ(Emcy(h, 0x0000, 0x00), Outbox{F(0x85, {0, 0, 0, 0, 0, 0, 0, 0})});
    EXPECT_EQ(h.Number(0x1003, 1), 0x5009u);
    EXPECT_EQ(h.Number(0x1001, 0), 0u);

    // Writing 0 to sub-index 0 clears the history; nothing else is accepted.
    EXPECT_EQ(h.SdoOne({0x2F, 0x03, 0x10, 0x00, 1, 0, 0, 0}), Abort5(0x1003, 0, 0x06090030));
    EXPECT_EQ(h.SdoOne({0x2F, 0x03, 0x10, 0x00, 0, 0, 0, 0}).data[0], 0x60);
    EXPECT_EQ(h.SdoOne({0x40, 0x03, 0x10, 0x01}), Abort5(0x1003, 1, 0x08000024));
    EXPECT_EQ(h.SdoOne({0x23, 0x03, 0x10, 0x01, 0, 0, 0, 0}), Abort5(0x1003, 1, 0x06010002));
}

TEST(Emcy, SentOnTheEmcyCobIdOnlyWhenValidAndNotStopped) {
    Harness h;
    ASSERT_EQ(h.SdoOne({0x23, 0x14, 0x10, 0x00, 0xC5, 0x00, 0x00, 0x00}).data[0], 0x60);
    EXPECT_EQ(Emcy(h, 0x1000, 0x01)[0].cob_id, 0xC5u);
    ASSERT_EQ(h.SdoOne({0x23, 0x14, 0x10, 0x00, 0xC5, 0x00, 0x00, 0x80}).data[0], 0x60);
    EXPECT_TRUE(Emcy(h, 0x1000, 0x01).empty());
    EXPECT_EQ(h.Number(0x1003, 0), 2u) << "recorded all the same";
    ASSERT_EQ(h.SdoOne({0x23, 0x14, 0x10, 0x00, 0x85, 0x00, 0x00, 0x00}).data[0], 0x60);
    h.Send(F(0x000, {0x02, 0x05}));
    EXPECT_TRUE(Emcy(h, 0x1000, 0x01).empty());
    h.Start();
    EXPECT_EQ(Emcy(h, 0x1000, 0x01).size(), 1u);
}

TEST(Emcy, CobIdObjectRules) {
    Harness h;
    // 11-bit identifiers only without bit 29.
    EXPECT_EQ(h.SdoOne({0x23, 0x14, 0x10, 0x00, 0x00, 0x08, 0x00, 0x00}), Abort5(0x1014, 0, 0x06090030));
    EXPECT_EQ(h.SdoOne({0x23, 0x14, 0x10, 0x00, 0x00, 0x08, 0x00, 0x20}).data[0], 0x60);
    EXPECT_EQ(Emcy(h, 0x1000, 0x01)[0], (CanFrame{0x800, true, false, 8, {0x00, 0x10, 0x01, 0, 0, 0, 0, 0}}));

    DeviceConfig c = Harness::MakeConfig();
    c.strict_cob_ids = true;
    Harness strict(c);
    EXPECT_EQ(strict.SdoOne({0x23, 0x14, 0x10, 0x00, 0xC5, 0, 0, 0}), Abort5(0x1014, 0, 0x06090030));
    EXPECT_EQ(strict.SdoOne({0x23, 0x14, 0x10, 0x00, 0x85, 0, 0, 0x80}).data[0], 0x60);
    EXPECT_EQ(strict.SdoOne({0x23, 0x14, 0x10, 0x00, 0xC5, 0, 0, 0}).data[0], 0x60);
}

} // namespace
} // namespace zsim::device::test

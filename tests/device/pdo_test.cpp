// PDO parameters with the device's rules, and the process data exchange:
// receive PDOs writing outputs, transmit PDOs on remote request, SYNC,
// change and event timer.
#include "device_harness.h"

namespace zsim::device::test {
namespace {

CanFrame Download4(uint16_t index, uint8_t sub, uint32_t v) {
    return F(0x605, {0x23, uint8_t(index), uint8_t(index >> 8), sub, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16),
                     uint8_t(v >> 24)});
}
CanFrame Download1(uint16_t index, uint8_t sub, uint8_t v) {
    return F(0x605, {0x2F, uint8_t(index), uint8_t(index >> 8), sub, v, 0, 0, 0});
}
CanFrame Download2(uint16_t index, uint8_t sub, uint16_t v) {
    return F(0x605, {0x2B, uint8_t(index), uint8_t(index >> 8), sub, uint8_t(v), uint8_t(v >> 8), 0, 0});
}
uint32_t MapEntry(uint16_t index, uint8_t sub, uint8_t bits) { return (uint32_t{index} << 16) | (sub << 8) | bits; }

TEST(PdoParameters, DefaultsFollowTheProfile) {
    Harness h;
    struct Expect {
        uint16_t index;
        uint8_t sub;
        uint64_t value;
    };
    const Expect defaults[] = {
        {0x1400, 1, 0x205},      {0x1401, 1, 0x305},      {0x1402, 1, 0x80000405}, {0x1403, 1, 0x80000505},
        {0x1800, 1, 0x185},      {0x1801, 1, 0x285},      {0x1802, 1, 0x80000385}, {0x1803, 1, 0x80000485},
        {0x1400, 2, 255},        {0x1800, 2, 255},        {0x1400, 0, 5},
        {0x1600, 0, 2},          {0x1600, 1, 0x62000108}, {0x1600, 2, 0x62000208}, {0x1601, 0, 4},
        {0x1601, 4, 0x64110410}, {0x1A00, 0, 2},          {0x1A00, 1, 0x60000108}, {0x1A01, 1, 0x64010110},
        {0x1602, 0, 0},          {0x1A03, 0, 0},
    };
    for (const Expect &e : defaults) EXPECT_EQ(h.Number(e.index, e.sub), e.value) << std::hex << e.index << ":" << int(e.sub);
    EXPECT_EQ(h.SdoOne({0x40, 0x04, 0x14, 0x01}), Abort5(0x1404, 1, 0x06020000));

    DeviceConfig c = Harness::MakeConfig();
    c.receive_pdos = 6;
    c.transmit_pdos = 0;
    Harness more(c);
    EXPECT_EQ(more.Number(0x1405, 1), 0x80000000u);
    EXPECT_EQ(more.SdoOne({0x40, 0x06, 0x14, 0x01}).data[0], 0x80);
    EXPECT_EQ(more.SdoOne({0x40, 0x00, 0x18, 0x01}), Abort5(0x1800, 1, 0x06020000));
}

TEST(PdoParameters, DeviceRulesOnWrites) {
    struct Case {
        const char *what;
        CanFrame request;
        uint32_t abort; // 0: accepted
    };
    // Applied in order to one device.
    const Case cases[] = {
        {"COB-ID of a valid PDO", Download4(0x1400, 1, 0x301), 0x06090030},
        {"same COB-ID again", Download4(0x1400, 1, 0x205), 0},
        {"RTR bit of a valid PDO", Download4(0x1800, 1, 0x40000185), 0},
        {"11-bit id out of range", Download4(0x1402, 1, 0x00000800), 0x06090030},
        {"29-bit id of a disabled PDO", Download4(0x1402, 1, 0x80000800 | 0x20000000), 0},
        {"entry while valid and mapped", Download4(0x1600, 1, MapEntry(0x6200, 2, 8)), 0x06010000},
        {"count change while valid and mapped", Download1(0x1600, 0, 1), 0x06010000},
        {"mapping off while valid", Download1(0x1600, 0, 0), 0},
        {"entry with mapping off", Download4(0x1600, 1, MapEntry(0x6200, 2, 8)), 0},
        {"missing object", Download4(0x1600, 3, MapEntry(0x5000, 1, 8)), 0x06040041},
        {"not mappable", Download4(0x1600, 3, MapEntry(0x1000, 0, 32)), 0x06040041},
        {"input into a receive PDO", Download4(0x1600, 3, MapEntry(0x6000, 1, 8)), 0x06040041},
        {"wrong length", Download4(0x1600, 3, MapEntry(0x6200, 1, 16)), 0x06040043},
        {"entry cleared", Download4(0x1600, 3, 0), 0},
        {"count with an empty entry", Download1(0x1600, 0, 3), 0x06040041},
        {"count 9", Download1(0x1600, 0, 9), 0x06040042},
        {"mapping on", Download1(0x1600, 0, 2), 0},
        {"analogue inputs", Download4(0x1A02, 1, MapEntry(0x6401, 1, 16)), 0},
        {"", Download4(0x1A02, 2, MapEntry(0x6401, 2, 16)), 0},
        {"", Download4(0x1A02, 3, MapEntry(0x6401, 3, 16)), 0},
        {"", Download4(0x1A02, 4, MapEntry(0x6401, 4, 16)), 0},
        {"output into a transmit PDO", Download4(0x1A02, 5, MapEntry(0x6200, 1, 8)), 0},
        {"more than 64 bits", Download1(0x1A02, 0, 5), 0x06040042},
        {"64 bits exactly", Download1(0x1A02, 0, 4), 0},
        {"entry of a disabled PDO with mapping on", Download4(0x1A02, 1, MapEntry(0x6000, 1, 8)), 0},
        {"entry pushing a disabled PDO past 64 bits", Download4(0x1A02, 1, MapEntry(0x2001, 0, 32)), 0x06040042},
        {"reserved transmission type", Download1(0x1800, 2, 245), 0x06090030},
        {"RTR-only type for a receive PDO", Download1(0x1400, 2, 253), 0x06090030},
        {"synchronous type", Download1(0x1400, 2, 1), 0},
        {"inhibit time of a valid TPDO", Download2(0x1800, 3, 100), 0x06090030},
        {"inhibit time of a disabled TPDO", Download2(0x1802, 3, 100), 0},
        {"event timer of a valid TPDO", Download2(0x1800, 5, 100), 0},
        {"highest sub-index", Download1(0x1400, 0, 2), 0x06010002},
        {"sub-index 4", Download1(0x1400, 4, 2), 0x06090011},
    };
    Harness h;
    h.device.define_object(0x2001, 0, DataType::unsigned32, Access::rw, {}, true, 0);
    for (const Case &c : cases) {
        Outbox out = h.Send(c.request);
        ASSERT_EQ(out.size(), 1u) << c.what;
        if (c.abort == 0) {
            EXPECT_EQ(out[0].data[0], 0x60) << c.what;
        } else {
            EXPECT_EQ(out[0], Abort5(sdo_index(c.request), sdo_sub(c.request), c.abort)) << c.what;
        }
    }
    EXPECT_EQ(h.Number(0x1600, 1), MapEntry(0x6200, 2, 8));
    EXPECT_EQ(h.Number(0x1A02, 0), 4u);
}

TEST(PdoParameters, ReinstallationSequenceOfTheMaster) {
    // Disable, new COB-ID, count, type, inhibit, event timer: the inhibit
    // time is refused while the PDO is valid, everything else is taken.
    Harness h;
    const CanFrame sequence[] = {Download4(0x1802, 1, 0x80000000), Download4(0x1802, 1, 0x382),
                                 Download1(0x1A02, 0, 0),          Download1(0x1802, 2, 1),
                                 Download2(0x1802, 3, 0),          Download2(0x1802, 5, 0)};
    const uint8_t answers[] = {0x60, 0x60, 0x60, 0x60, 0x80, 0x60};
    for (int i = 0; i < 6; ++i) {
        Outbox out = h.Send(sequence[i]);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].data[0], answers[i]) << i;
    }
    EXPECT_EQ(h.Number(0x1802, 1), 0x382u);
}

TEST(Pdo, ReceivePdoWritesOutputsOnlyWhenOperational) {
    Harness h;
    EXPECT_TRUE(h.Send(F(0x205, {0x5A, 0xA5})).empty());
    EXPECT_EQ(h.Number(0x6200, 1), 0u) << "pre-operational";
    h.Start();
    EXPECT_TRUE(h.Send(F(0x205, {0x5A, 0xA5})).empty());
    EXPECT_EQ(h.Number(0x6200, 1), 0x5Au);
    EXPECT_EQ(h.Number(0x6200, 2), 0xA5u);
    h.Send(F(0x305, {0x34, 0x12, 0xFF, 0xFF, 0, 0x80, 1, 0, 0xEE}));
    EXPECT_EQ(h.Number(0x6411, 1), 0x1234u);
    EXPECT_EQ(h.Number(0x6411, 2), 0xFFFFu);
    EXPECT_EQ(h.Number(0x6411, 4), 0x0001u);
    // Too short for its mapping: not applied, EMCY 0x8210.
    EXPECT_EQ(h.Send(F(0x205, {0x01})), Outbox{F(0x85, {0x10, 0x82, 0x11, 0, 0, 0, 0, 0})});
    EXPECT_EQ(h.Number(0x6200, 1), 0x5Au);
    // A disabled PDO's COB-ID is not heard.
    h.Send(Download4(0x1400, 1, 0x80000205));
    h.Send(F(0x205, {0x77, 0x77}));
    EXPECT_EQ(h.Number(0x6200, 1), 0x5Au);
}

TEST(Pdo, SynchronousReceivePdoAppliesAtTheNextSync) {
    Harness h;
    h.Send(Download1(0x1400, 2, 0));
    h.Start();
    h.Send(F(0x205, {0x11, 0x22}));
    h.Send(F(0x205, {0x33, 0x44})); // the newest data counts
    EXPECT_EQ(h.Number(0x6200, 1), 0u);
    h.Send(F(0x080));
    EXPECT_EQ(h.Number(0x6200, 1), 0x33u);
    EXPECT_EQ(h.Number(0x6200, 2), 0x44u);
}

TEST(Pdo, TransmitPdoOnChangeAndOnRemoteRequest) {
    Harness h;
    Outbox out;
    h.device.write_object(0x6000, 1, std::vector<uint8_t>{0x01}, h.now_us, out);
    EXPECT_TRUE(out.empty()) << "pre-operational";
    h.Start();
    EXPECT_TRUE(h.Advance(5).empty()) << "no transmission on entering operational";
    h.device.write_object(0x6000, 2, std::vector<uint8_t>{0x80}, h.now_us, out);
    EXPECT_EQ(out, Outbox{F(0x185, {0x01, 0x80})});
    out.clear();
    h.device.write_object(0x6000, 2, std::vector<uint8_t>{0x80}, h.now_us, out);
    EXPECT_TRUE(out.empty()) << "same value";

    EXPECT_EQ(h.Send(Remote(0x185)), Outbox{F(0x185, {0x01, 0x80})});
    EXPECT_EQ(h.Send(Remote(0x285)), Outbox{F(0x285, {0, 0, 0, 0, 0, 0, 0, 0})});
    // Bit 30 set: no remote requests.
    h.Send(Download4(0x1800, 1, 0x40000185));
    EXPECT_TRUE(h.Send(Remote(0x185)).empty());
    // A change of an analogue input sends TPDO 2.
    h.device.write_object(0x6401, 3, std::vector<uint8_t>{0x34, 0x12}, h.now_us, out);
    EXPECT_EQ(out, Outbox{F(0x285, {0, 0, 0, 0, 0x34, 0x12, 0, 0})});
}

TEST(Pdo, TransmitPdoEveryNthSync) {
    Harness h;
    h.Send(Download4(0x1800, 1, 0x80000185));
    h.Send(Download1(0x1800, 2, 2));
    h.Send(Download4(0x1800, 1, 0x185));
    h.Write(0x6000, 1, {0x42});
    h.Start();
    std::vector<std::size_t> per_sync;
    for (int i = 0; i < 6; ++i) per_sync.push_back(h.Send(F(0x080)).size());
    EXPECT_EQ(per_sync, (std::vector<std::size_t>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(h.Send(F(0x080, {0x07})).size(), 0u) << "SYNC with a counter byte counts too";
    // Another SYNC COB-ID.
    h.Send(Download4(0x1005, 0, 0x81));
    EXPECT_TRUE(h.Send(F(0x080)).empty());
    EXPECT_EQ(h.Send(F(0x081)), Outbox{F(0x185, {0x42, 0x00})});
}

TEST(Pdo, AcyclicSynchronousAndSampledAtSync) {
    Harness h;
    h.Send(Download4(0x1800, 1, 0x80000185));
    h.Send(Download1(0x1800, 2, 0)); // on the SYNC after a change
    h.Send(Download4(0x1800, 1, 0x185));
    h.Send(Download4(0x1801, 1, 0x80000285));
    h.Send(Download1(0x1801, 2, 252)); // sampled at SYNC, sent on request
    h.Send(Download4(0x1801, 1, 0x285));
    h.Start();
    EXPECT_TRUE(h.Send(F(0x080)).empty());
    h.Write(0x6000, 1, {0x09});
    h.Write(0x6401, 1, {0x01, 0x02});
    EXPECT_EQ(h.Send(F(0x080)), Outbox{F(0x185, {0x09, 0x00})});
    EXPECT_TRUE(h.Send(F(0x080)).empty());
    h.Write(0x6401, 1, {0x03, 0x04});
    EXPECT_EQ(h.Send(Remote(0x285)), Outbox{F(0x285, {0x01, 0x02, 0, 0, 0, 0, 0, 0})});
}

TEST(Pdo, EventTimerAndInhibitTime) {
    Harness h;
    h.Send(Download2(0x1801, 5, 20));
    h.Send(Download4(0x1800, 1, 0x80000185));
    h.Send(Download2(0x1800, 3, 100)); // 10 ms
    h.Send(Download4(0x1800, 1, 0x185));
    h.Start();
    EXPECT_TRUE(h.Advance(19).empty());
    EXPECT_EQ(h.Advance(1), Outbox{F(0x285, {0, 0, 0, 0, 0, 0, 0, 0})});
    EXPECT_EQ(h.Advance(20).size(), 1u);

    Outbox out;
    h.device.set_state(NmtState::pre_operational, h.now_us, out);
    h.device.set_state(NmtState::operational, h.now_us, out);
    h.Send(Download2(0x1801, 5, 0));
    h.device.write_object(0x6000, 1, std::vector<uint8_t>{1}, h.now_us, out);
    EXPECT_EQ(out.size(), 1u);
    out.clear();
    h.device.write_object(0x6000, 1, std::vector<uint8_t>{2}, h.now_us, out);
    EXPECT_TRUE(out.empty()) << "within the inhibit time";
    EXPECT_TRUE(h.Advance(9).empty());
    EXPECT_EQ(h.Advance(1), Outbox{F(0x185, {0x02, 0x00})});
}

TEST(Pdo, DeviceProducesSync) {
    Harness h;
    h.Send(Download1(0x1800, 2, 1));
    h.Send(Download4(0x1006, 0, 10000)); // 10 ms
    h.Send(Download4(0x1005, 0, 0x40000080));
    EXPECT_EQ(h.Advance(10), Outbox{F(0x080)}) << "pre-operational: SYNC without PDOs";
    h.Start();
    EXPECT_EQ(h.Advance(10), (Outbox{F(0x080), F(0x185, {0, 0})}));
}

} // namespace
} // namespace zsim::device::test

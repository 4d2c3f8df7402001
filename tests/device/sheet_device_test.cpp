// Devices whose dictionary comes from a data sheet, frame by frame: the
// sheet's access rights, limits, capacities, PDOs (29-bit identifiers and a
// dummy mapping) and values after resets.
#include "device_harness.h"

#include <string>

#include "sheet_dictionary.h"

namespace zsim::device::test {
namespace {

// These tests load the logger's data sheet from disk, turn it into an object dictionary for node 5
// and run a simulated device on it. The fixture drives the device through the harness with raw CAN
// frames or SDO writes, then compares the frames that come back and the values in the dictionary.
// Each test gets a fresh device, so writes made in one do not reach the next. The last test needs
// no device: it builds a dictionary from sheet text and inspects it directly. A sheet that cannot
// be read records a failure and gives an empty sheet, so the fixture can still be constructed.
eds::DataSheet Logger() {
    eds::ReadResult r = eds::read_file(std::string(TARNVIK_DATASHEETS) + "/zandrel_logger.eds");
    EXPECT_TRUE(r.sheet) << r.error.text();
    return r.sheet ? std::move(*r.sheet) : eds::DataSheet{};
}

// The logger as node 5.
class LoggerDevice : public ::testing::Test {
protected:
    LoggerDevice() : h(Node5(), dictionary_from_sheet(Logger(), 5)) {}
    // An expedited download; the response's command byte, or the abort code.
    uint32_t Download(uint16_t index, uint8_t sub, std::vector<uint8_t> value) {
        // The low bits of the command byte say how many of the four data bytes are unused: 4 bytes
        // give 0x23, 2 give 0x2B, 1 gives 0x2F. The value must therefore hold one to four bytes.
        CanFrame request = F(0x605, {uint8_t(0x23 | ((4 - value.size()) << 2)), uint8_t(index), uint8_t(index >> 8), sub});
        // The list above holds just the four header bytes, while an SDO frame is eight long.
        request.dlc = 8;
        std::copy(value.begin(), value.end(), request.data.begin() + 4);
        const Outbox out = h.Send(request);
        // No expected result has this value, so a missing answer or a second frame fails the case.
        if (out.size() != 1) return 0xFFFFFFFF;
        if (out[0].data[0] == 0x80) return get_le32(std::span(out[0].data).subspan(4));
        return out[0].data[0];
    }
    Harness h;
};

TEST_F(LoggerDevice, AccessRightsAndLimitsOfTheSheet) {
    EXPECT_EQ(h.boot_frames, Outbox{F(0x705, {0x00})});
    struct Case {
        const char *what;
        uint16_t index;
        uint8_t sub;
        std::vector<uint8_t> value;
        uint32_t result; // 0x60: written
    };
    // The cases run in order on one device. Values are low byte first: {0x61, 0xEA} is 0xEA61,
    // 60001, and {0x2F, 0xF8} is 0xF82F, -2001 as a signed 16-bit number. The abort codes mean
    // read-only (0x06010002), too high (0x06090031) and too low (0x06090032).
    const Case cases[] = {
        {"wo", 0x2403, 0, {1}, 0x60},
        {"ro", 0x1000, 0, {1, 2, 3, 4}, 0x06010002},
        {"const", 0x1400, 0, {2}, 0x06010002},
        {"rww", 0x2000, 2, {0x03}, 0x60},
        {"above HighLimit", 0x1017, 0, {0x61, 0xEA}, 0x06090031}, // 60001
        {"at HighLimit", 0x1017, 0, {0x60, 0xEA}, 0x60},
        {"below LowLimit", 0x2000, 1, {0, 0, 0, 0}, 0x06090032},
        {"signed below", 0x2000, 4, {0x2F, 0xF8}, 0x06090032}, // -2001
        {"signed above", 0x2000, 4, {0xD1, 0x07}, 0x06090031}, // 2001
        {"signed at LowLimit", 0x2000, 4, {0x30, 0xF8}, 0x60}, // -2000
        {"real above", 0x2000, 3, {0x00, 0x00, 0x28, 0x41}, 0x06090031}, // 10.5
        {"real at LowLimit", 0x2000, 3, {0x00, 0x00, 0x20, 0xC1}, 0x60}, // -10
        {"24 bits below", 0x2405, 0, {0x0F, 0, 0}, 0x06090032},
        {"24 bits at HighLimit", 0x2405, 0, {0x00, 0x00, 0x01}, 0x60},
    };
    for (const Case &c : cases) EXPECT_EQ(Download(c.index, c.sub, c.value), c.result) << c.what;
    EXPECT_EQ(h.SdoOne({0x40, 0x03, 0x24, 0x00}), Abort5(0x2403, 0, 0x06010001)) << "write-only";
    // The writes at the limit were stored, not merely acknowledged.
    EXPECT_EQ(h.Number(0x1017, 0), 60000u);
    EXPECT_EQ(h.Number(0x2405, 0), 0x10000u);

    // Strings and domains take more than their defaults, up to their capacity.
    EXPECT_EQ(h.Write(0x2000, 5, std::vector<uint8_t>(sheet_string_capacity, 'x')), 0u);
    // One byte over the capacity aborts with "length too high". Download could not carry such
    // values, as it stops at four bytes.
    EXPECT_EQ(h.Write(0x2000, 5, std::vector<uint8_t>(sheet_string_capacity + 1, 'x')), 0x06070012u);
    EXPECT_EQ(h.Write(0x2200, 0, std::vector<uint8_t>(sheet_domain_capacity, 1)), 0u);
    EXPECT_EQ(h.Write(0x2200, 0, std::vector<uint8_t>(sheet_domain_capacity + 1, 1)), 0x06070012u);
}

TEST_F(LoggerDevice, PdosOnTwentyNineBitIdentifiersAndADummy) {
    // PDOs are exchanged in the operational state alone.
    h.Start();
    h.Write(0x2100, 1, {0x11, 0x22, 0x33, 0x44});
    h.Write(0x2100, 2, {0x55, 0x66, 0x77, 0x88});
    // TPDO 1: every SYNC, extended identifier 0x00100180 + 5.
    CanFrame tpdo = F(0x00100185, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    tpdo.extended = true;
    EXPECT_EQ(h.Send(F(0x080)), Outbox{tpdo});
    // TPDO 2 (type 10) at the tenth SYNC: the 64-bit sample counter.
    for (int sync = 2; sync < 10; ++sync) EXPECT_EQ(h.Send(F(0x080)).size(), 1u);
    // The SYNC before the loop was the first and the loop sent eight, so this is the tenth. Both
    // PDOs answer it, in order.
    EXPECT_EQ(h.Send(F(0x080)), (Outbox{tpdo, F(0x285, {0, 0, 0, 0, 0, 0, 0, 0})}));

    // RPDO 1 on 0x00100205 (extended): interval, a dummy byte, channel enable.
    CanFrame rpdo = F(0x00100205, {0xE8, 0x03, 0x00, 0x00, 0xAA, 0x07});
    rpdo.extended = true;
    // 0x205 is what remains of 0x00100205 in 11 bits. It goes first, so an interval still at 100
    // shows that the device tells the two formats apart.
    CanFrame standard = rpdo;
    standard.extended = false;
    standard.cob_id = 0x205;
    EXPECT_TRUE(h.Send(standard).empty());
    EXPECT_EQ(h.Number(0x2000, 1), 100u) << "a standard frame is another identifier";
    EXPECT_TRUE(h.Send(rpdo).empty());
    EXPECT_EQ(h.Number(0x2000, 1), 1000u);
    // The dummy takes up the fifth byte, 0xAA, without storing it. If it took no room, 0xAA would
    // land here instead of 0x07.
    EXPECT_EQ(h.Number(0x2000, 2), 0x07u);
}

TEST_F(LoggerDevice, ResetsReturnToTheSheetsValues) {
    ASSERT_EQ(h.Write(0x2000, 1, {0x10, 0x27, 0, 0}), 0u);
    ASSERT_EQ(h.Write(0x2200, 0, {1, 2, 3}), 0u);
    ASSERT_EQ(Download(0x1017, 0, {100, 0}), 0x60u);
    h.Send(F(0x000, {0x82, 0x05})); // communication only
    // Command 0x82 restores the communication objects, so the heartbeat time is back at 0 while
    // the interval in 0x2000 keeps its written 10000.
    EXPECT_EQ(h.Number(0x1017, 0), 0u);
    EXPECT_EQ(h.Number(0x2000, 1), 10000u);
    // Command 0x81 resets the whole node, application objects included.
    h.Send(F(0x000, {0x81, 0x05}));
    EXPECT_EQ(h.Number(0x2000, 1), 100u);
    EXPECT_EQ(h.Value(0x2200, 0), Logger().entry(0x2200, 0)->initial_bytes(5));
    // The client-to-server identifier is 0x600 plus the node number, 0x605.
    EXPECT_EQ(h.Value(0x1200, 1), (std::vector<uint8_t>{0x05, 0x06, 0, 0}));
}

TEST(SheetDictionary, DummiesAndNullObjects) {
    // The sheet lists 0x0002 as an object of its own, gives 0x2000 the null object type, and
    // leaves 0x2001 without a PDO mapping entry. Of the dummies, 5 has no object behind it and 6
    // is switched off.
    eds::ReadResult r = eds::read_text("[OptionalObjects]\nSupportedObjects=3\n1=0x0002\n2=0x2000\n3=0x2001\n"
                                       "[0002]\nParameterName=INTEGER8\nObjectType=5\nDataType=7\nAccessType=ro\n"
                                       "DefaultValue=8\n"
                                       "[2000]\nParameterName=Nothing\nObjectType=0\n"
                                       "[2001]\nParameterName=Mapped\nDataType=5\nAccessType=rw\n"
                                       "[DummyUsage]\nDummy0002=1\nDummy0005=1\nDummy0006=0\n",
                                       "dummies.eds");
    ASSERT_TRUE(r.sheet) << r.error.text();
    const ObjectDictionary od = dictionary_from_sheet(*r.sheet, 1);
    ASSERT_NE(od.find(0x0002, 0), nullptr);
    EXPECT_TRUE(od.find(0x0002, 0)->mappable) << "the sheet's own DEFTYPE object, now mappable";
    // Becoming a dummy does not cost the object its default value from the sheet.
    EXPECT_EQ(od.number(0x0002, 0), 8u);
    ASSERT_NE(od.find(0x0005, 0), nullptr);
    EXPECT_TRUE(od.find(0x0005, 0)->mappable);
    EXPECT_EQ(od.find(0x0005, 0)->type, DataType::unsigned8);
    EXPECT_EQ(od.find(0x0006, 0), nullptr);
    EXPECT_FALSE(od.has_object(0x2000));
    EXPECT_FALSE(od.find(0x2001, 0)->mappable);
}

} // namespace
} // namespace zsim::device::test

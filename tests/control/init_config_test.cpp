// The conversion of InitMaster's arguments into the configuration record.
#include <gtest/gtest.h>

#include "control/core/init_config.h"

namespace {

using quelvar::ConfigRecord;

TEST(InitMasterConversion, EightCharacterStringsFillTheRecord) {
    ConfigRecord record{};
    EXPECT_EQ(quelvar::apply_init_master_conversion(record, "00000000", "FFFFFFFF", 8, 500), 500);
    EXPECT_EQ(record, (ConfigRecord{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8}));

    // Hex pairs as strtoul reads them; the low byte of Baud; the time-out's 16 bits.
    EXPECT_EQ(quelvar::apply_init_master_conversion(record, "7f-1 AG1", "12345678", 0x105, -1), 0xFFFF);
    EXPECT_EQ(record, (ConfigRecord{0x7F, 0xFF, 0x0A, 0x00, 0x12, 0x34, 0x56, 0x78, 5}));
}

TEST(InitMasterConversion, OtherLengthsKeepTheRecordAndPassTimeOutZero) {
    const ConfigRecord before{1, 2, 3, 4, 5, 6, 7, 8, 4};
    const char *const strings[][2] = {
        {"0000000", "FFFFFFFF"}, {"00000000", "FFFFFFFFF"}, {"", ""}, {"000000000", "FFFFFFFF"}};
    for (const auto &s : strings) {
        ConfigRecord record = before;
        EXPECT_EQ(quelvar::apply_init_master_conversion(record, s[0], s[1], 6, 500), 0) << s[0] << ' ' << s[1];
        EXPECT_EQ(record, before) << s[0] << ' ' << s[1];
    }
}

} // namespace

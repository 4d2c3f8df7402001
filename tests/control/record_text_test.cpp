// The text form of message records.
#include <gtest/gtest.h>

#include "control/core/record_text.h"
#include "fake_master.h"

namespace {

using quelvar::test::make_record;

struct TextCase {
    DOV_Msg record;
    const char *text;
};

TEST(RecordText, FieldsConcatenated) {
    const TextCase cases[] = {
        // Expedited upload response of node 5.
        {make_record(0, 0x585, 0, 8, {0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x0F, 0x00}), "00585084300100091010F00"},
        // DLC 0: the four fields only.
        {make_record(0, 0x77F, 0, 0, {}), "0077F00"},
        // Segment from node 0x1A.
        {make_record(0, 0x59A, 0, 8, {0x00, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50}), "0059A08004A4B4C4D4E4F50"},
        // Only DLC data bytes are shown.
        {make_record(0, 0x181, 0, 2, {0xAB, 0xCD, 0xEF}), "001810" "2ABCD"},
        // 29-bit identifier: all eight digits.
        {make_record(1, 0x1ABCDEF0, 0, 1, {0x7F}), "11ABCDEF0017F"},
        {make_record(1, 0x800, 1, 0, {}), "1080010"},
        // Small COB-IDs keep four digits.
        {make_record(0, 0x5, 0, 0, {}), "0000500"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(quelvar::record_text(c.record), c.text);
}

TEST(RecordText, DlcAboveEightShowsEightDataBytes) {
    DOV_Msg record = make_record(0, 0x185, 0, 15, {1, 2, 3, 4, 5, 6, 7, 8});
    record.Reserved1[0] = 0xEE; // the bytes after D7 are never shown
    EXPECT_EQ(quelvar::record_text(record), "0018501" "5" "0102030405060708");
}

TEST(RecordText, LargestFieldsFit) {
    DOV_Msg record = make_record(255, 0xFFFFFFFF, 255, 255, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const std::string text = quelvar::record_text(record);
    EXPECT_EQ(text, "255FFFFFFFF255255FFFFFFFFFFFFFFFF");
    EXPECT_LE(text.size(), 39u);
}

} // namespace

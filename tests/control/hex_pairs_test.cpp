// Hex pairs and the byte buffers built from hex input strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/core/hex_pairs.h"

namespace {

using quelvar::hex_pair;

struct PairCase {
    std::string text;
    std::size_t position;
    int expected;
};

TEST(HexPair, ReadsTwoCharactersAsStrtoulDoes) {
    const PairCase cases[] = {
        {"7f", 0, 0x7F},   {"FF", 0, 0xFF},   {"00", 0, 0x00},  {"A", 0, 0x0A},    // end after one digit
        {"G1", 0, 0x00},   {"1G", 0, 0x01},   {"-1", 0, 0xFF},  {"-F", 0, 0xF1},   // sign negates
        {"+5", 0, 0x05},   {" 5", 0, 0x05},   {"\t9", 0, 0x09}, {"5 ", 0, 0x05},   // white space first only
        {"  ", 0, 0x00},   {"- ", 0, 0x00},   {"-", 0, 0x00},   {"+", 0, 0x00},    // no digit
        {"0x", 0, 0x00},   {"x1", 0, 0x00},   {"", 0, 0x00},    {"12", 2, 0x00},   // past the end
        {"123", 2, 0x03},  {"12", 1, 0x02},   {"aB", 0, 0xAB},  {"\xE9" "1", 0, 0x00},
    };
    for (const PairCase &c : cases) {
        EXPECT_EQ(hex_pair(c.text, c.position), c.expected) << '"' << c.text << "\" at " << c.position;
    }
}

TEST(HexPair, ZeroCharacterEndsTheString) {
    const std::string text("1\0" "2", 3);
    EXPECT_EQ(hex_pair(text, 0), 0x01);
    EXPECT_EQ(hex_pair(std::string("\0" "5", 2), 0), 0x00);
}

TEST(SdoDownloadData, FirstPairsOverwriteTheCopiedText) {
    auto data = quelvar::sdo_download_data("0102", 4);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 6), (std::vector<uint8_t>{1, 2, 0, 0, 0, 0}));

    data = quelvar::sdo_download_data("A1B2C3D4", 4);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 8),
              (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 'C', '3', 'D', '4'}));

    // Seven pairs for a download segment; character i stays in byte i beyond.
    data = quelvar::sdo_download_data("00112233445566778", 7);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 9),
              (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, '3', '4'}));

    // A long string: at most 999 characters copied, the last byte stays zero.
    data = quelvar::sdo_download_data(std::string(1500, 'E'), 4);
    EXPECT_EQ(data[3], 0xEE);
    EXPECT_EQ(data[998], 'E');
    EXPECT_EQ(data[999], 0);
}

TEST(BlockDownloadData, PairsUpToOneSubBlock) {
    auto data = quelvar::block_download_data("0A0b7");
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 4), (std::vector<uint8_t>{0x0A, 0x0B, 0x07, 0}));

    std::string digits;
    for (int i = 0; i < 1000; ++i) digits += "5A";
    data = quelvar::block_download_data(digits);
    EXPECT_EQ(data[quelvar::kBlockDataBytes - 1], 0x5A);
    EXPECT_EQ(data[quelvar::kBlockDataBytes], 0); // 889 bytes at most
    EXPECT_EQ(data.back(), 0);
}

TEST(PdoHexData, CountPairsInZeroFilledEightBytes) {
    EXPECT_EQ(quelvar::pdo_hex_data("A1B2", 2), (std::array<uint8_t, 8>{0xA1, 0xB2, 0, 0, 0, 0, 0, 0}));
    // Short text: pairs past its end are 0.
    EXPECT_EQ(quelvar::pdo_hex_data("1", 3), (std::array<uint8_t, 8>{0x01, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(quelvar::pdo_hex_data("0102030405060708FF", 8), (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

} // namespace

// Typed values: expedited upload responses, download bytes, PDO data and the
// PDO mapping entry.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>

#include "control/core/control_codes.h"
#include "control/core/typed_values.h"
#include "fake_master.h"

namespace {

using quelvar::SdoReadType;
using quelvar::test::make_record;

struct ReadCase {
    std::array<uint8_t, 8> data;
    SdoReadType type;
    int code;
    uint32_t bits;
};

DOV_Msg response(const std::array<uint8_t, 8> &d, uint8_t dlc = 8) {
    return make_record(0, 0x585, 0, dlc, {d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]});
}

TEST(TypedSdoRead, CommandByteTable) {
    constexpr auto B = SdoReadType::Byte, S = SdoReadType::Short, T = SdoReadType::ThreeBytes, L = SdoReadType::Long,
                   F = SdoReadType::Float;
    const ReadCase cases[] = {
        // One-byte response: the byte reader takes two bytes.
        {{0x4F, 0, 0x10, 0, 0x2A, 0, 0, 0}, B, 0, 42},
        {{0x4F, 0, 0x10, 0, 0x2A, 1, 0, 0}, B, 0, 298},
        {{0x4F, 0, 0x10, 0, 0x2A, 1, 0, 0}, S, 0, 0x2A},
        {{0x4F, 0, 0x10, 0, 0x2A, 1, 0, 0}, F, 0, 0},
        // Two-byte response.
        {{0x4B, 0, 0x10, 0, 0x34, 0x12, 0, 0}, S, 0, 0x1234},
        {{0x4B, 0, 0x10, 0, 0x34, 0x12, 0, 0}, B, 0, 0x34},
        {{0x4B, 0, 0x10, 0, 0x34, 0x12, 0, 0}, L, 0, 0x34},
        {{0x4B, 0, 0x10, 0, 0x34, 0x12, 0, 0}, F, 0, 0},
        // Three-byte response: the three-byte reader takes four bytes.
        {{0x47, 0, 0x10, 0, 1, 2, 3, 0}, T, 0, 0x00030201},
        {{0x47, 0, 0x10, 0, 1, 2, 3, 0xFF}, T, 0, 0xFF030201},
        {{0x47, 0, 0x10, 0, 1, 2, 3, 0}, S, 0, 0x01},
        // Four-byte response.
        {{0x43, 0, 0x10, 0, 0x34, 0x12, 0, 0}, S, 0, 0x34},
        {{0x43, 0, 0x10, 0, 0x78, 0x56, 0x34, 0x12}, L, 0, 0x12345678},
        {{0x43, 0, 0x10, 0, 0x00, 0x00, 0x80, 0x3F}, F, 0, 0x3F800000},
        {{0x43, 0, 0x10, 0, 0x78, 0x56, 0x34, 0x12}, T, 0, 0x78},
        // Not an expedited upload response.
        {{0x41, 0, 0x10, 0, 0x10, 0, 0, 0}, L, 200, 0},
        {{0x80, 0, 0x10, 0, 0x00, 0x00, 0x02, 0x06}, B, 200, 0},
        {{0x42, 0, 0x10, 0, 1, 2, 3, 4}, L, 200, 0},
        {{0x43 | 0x10, 0, 0x10, 0, 1, 2, 3, 4}, F, 200, 0},
    };
    for (const ReadCase &c : cases) {
        const auto read = quelvar::decode_typed_sdo_read(response(c.data), c.type);
        EXPECT_EQ(read.code, c.code) << "D0 " << int{c.data[0]} << " type " << int(c.type);
        EXPECT_EQ(read.bits, c.bits) << "D0 " << int{c.data[0]} << " type " << int(c.type);
    }
}

TEST(TypedSdoRead, DlcOutsideOneToEightGivesZero) {
    for (uint8_t dlc : {0, 9, 255}) {
        const auto read = quelvar::decode_typed_sdo_read(response({0x80, 0, 0, 0, 1, 2, 3, 4}, dlc), SdoReadType::Long);
        EXPECT_EQ(read.code, 0) << int{dlc};
        EXPECT_EQ(read.bits, 0u) << int{dlc};
    }
}

TEST(TypedSdoWrite, LowBytesLeastSignificantFirst) {
    auto w = quelvar::sdo_write_bytes(0x12345678, 3);
    EXPECT_EQ(w.size, 3u);
    EXPECT_EQ(w.bytes, (std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0}));
    w = quelvar::sdo_write_bytes(static_cast<uint32_t>(-2), 2);
    EXPECT_EQ(w.bytes, (std::array<uint8_t, 4>{0xFE, 0xFF, 0, 0}));
    w = quelvar::sdo_write_bytes(std::bit_cast<uint32_t>(1.0f), 4);
    EXPECT_EQ(w.bytes, (std::array<uint8_t, 4>{0x00, 0x00, 0x80, 0x3F}));
}

TEST(TypedPdoGet, CompleteValuesOnly) {
    const DOV_Msg dlc3 = make_record(0, 0x181, 0, 3, {0x01, 0x02, 0x03, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
    quelvar::Short s[4] = {-1, -1, -1, -1};
    quelvar::get_pdo_shorts(dlc3, std::array<quelvar::Short *, 4>{&s[0], &s[1], &s[2], &s[3]});
    EXPECT_EQ(s[0], 0x0201);
    EXPECT_EQ(s[1], -1);

    const DOV_Msg dlc8 = make_record(0, 0x181, 0, 8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF, 0xFF});
    quelvar::get_pdo_shorts(dlc8, std::array<quelvar::Short *, 4>{&s[0], &s[1], &s[2], &s[3]});
    EXPECT_EQ(s[1], 0x0403);
    EXPECT_EQ(s[3], -1); // FF FF

    quelvar::Short b[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    quelvar::get_pdo_bytes(dlc3, std::array<quelvar::Short *, 8>{&b[0], nullptr, &b[2], &b[3], &b[4], &b[5], &b[6],
                                                                  &b[7]});
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 9); // null output skipped
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(b[3], 9);

    // A DLC above 8 still reads no more than the eight data bytes.
    const DOV_Msg dlc12 = make_record(0, 0x181, 0, 12, {0xFF, 0, 0, 0, 0, 0, 0x80, 0xBF});
    quelvar::Long l[2] = {7, 7};
    quelvar::get_pdo_longs(dlc12, std::array<quelvar::Long *, 2>{&l[0], &l[1]});
    EXPECT_EQ(l[0], 0xFF);
    EXPECT_EQ(l[1], static_cast<quelvar::Long>(0xBF800000u));
    quelvar::Float f[2] = {5.0f, 5.0f};
    quelvar::get_pdo_floats(dlc12, std::array<quelvar::Float *, 2>{&f[0], &f[1]});
    EXPECT_EQ(f[1], -1.0f);
}

TEST(TypedPdoSet, CountFromLowByteOfDLen) {
    auto p = quelvar::set_pdo_shorts(2, std::array<quelvar::Short, 4>{0x102, 0x304, 0x506, 0x708});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->length, 4);
    EXPECT_EQ(p->bytes, (std::array<uint8_t, 8>{0x02, 0x01, 0x04, 0x03, 0, 0, 0, 0}));

    p = quelvar::set_pdo_floats(2, std::array<quelvar::Float, 2>{1.0f, 2.0f});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->length, 8);
    EXPECT_EQ(p->bytes, (std::array<uint8_t, 8>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40}));

    p = quelvar::set_pdo_longs(1, std::array<quelvar::Long, 2>{-2, 5});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->length, 4);
    EXPECT_EQ(p->bytes, (std::array<uint8_t, 8>{0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));

    p = quelvar::set_pdo_bytes(0x103, std::array<quelvar::Short, 8>{0x1FF, 2, 3, 4, 5, 6, 7, 8}); // count 3
    ASSERT_TRUE(p);
    EXPECT_EQ(p->length, 3);
    EXPECT_EQ(p->bytes, (std::array<uint8_t, 8>{0xFF, 2, 3, 0, 0, 0, 0, 0}));

    EXPECT_FALSE(quelvar::set_pdo_longs(3, std::array<quelvar::Long, 2>{1, 2}));
    EXPECT_FALSE(quelvar::set_pdo_bytes(256, std::array<quelvar::Short, 8>{})); // low byte 0
    EXPECT_FALSE(quelvar::set_pdo_bytes(9, std::array<quelvar::Short, 8>{}));
    EXPECT_FALSE(quelvar::set_pdo_shorts(-1, std::array<quelvar::Short, 4>{})); // low byte 255
}

TEST(MappingEntry, EightHexDigitsRequired) {
    EXPECT_EQ(quelvar::mapping_entry_bytes(0x60000108), (std::array<uint8_t, 4>{0x08, 0x01, 0x00, 0x60}));
    EXPECT_EQ(quelvar::mapping_entry_bytes(0x10000000), (std::array<uint8_t, 4>{0, 0, 0, 0x10}));
    EXPECT_EQ(quelvar::mapping_entry_bytes(static_cast<quelvar::Long>(0x80000000u)),
              (std::array<uint8_t, 4>{0, 0, 0, 0x80}));
    EXPECT_EQ(quelvar::mapping_entry_bytes(-1), (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(quelvar::mapping_entry_bytes(0x0FFFFFFF));
    EXPECT_FALSE(quelvar::mapping_entry_bytes(0x00050008)); // object 5: five digits
    EXPECT_FALSE(quelvar::mapping_entry_bytes(0));
}

} // namespace

// The automation string layer: layout, ownership and the ANSI conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/bstr/bstr.h"

namespace {

using platform::Bstr;
using platform::OleChar;

uint32_t stored_byte_length(Bstr text) {
    uint32_t length = 0;
    std::memcpy(&length, reinterpret_cast<const unsigned char *>(text) - sizeof length, sizeof length);
    return length;
}

TEST(Bstr, HasByteLengthPrefixAndTerminator) {
    const OleChar text[] = {u'A', u'\x00e9', u'\x20ac', 0};
    platform::UniqueBstr s(platform::sys_alloc_string(text));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(stored_byte_length(s.get()), 6u);
    EXPECT_EQ(platform::sys_string_byte_len(s.get()), 6u);
    EXPECT_EQ(platform::sys_string_len(s.get()), 3u);
    EXPECT_EQ(s.get()[2], u'\x20ac');
    EXPECT_EQ(s.get()[3], 0);
}

TEST(Bstr, LengthCountsEmbeddedZerosAndNullIsEmpty) {
    const OleChar text[] = {u'a', 0, u'b'};
    platform::UniqueBstr s(platform::sys_alloc_string_len(text, 3));
    EXPECT_EQ(platform::sys_string_len(s.get()), 3u);
    EXPECT_EQ(s.get()[3], 0);

    platform::UniqueBstr zeroed(platform::sys_alloc_string_len(nullptr, 2));
    ASSERT_NE(zeroed.get(), nullptr);
    EXPECT_EQ(platform::sys_string_len(zeroed.get()), 2u);

    EXPECT_EQ(platform::sys_string_len(nullptr), 0u);
    EXPECT_EQ(platform::sys_alloc_string(nullptr), nullptr);
    platform::sys_free_string(nullptr);
    EXPECT_EQ(platform::ansi_from_bstr(nullptr), "");
}

TEST(Bstr, AnsiRoundTrip) {
    platform::UniqueBstr s(platform::bstr_from_ansi("00585084300100091010F00"));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(platform::sys_string_len(s.get()), 23u);
    EXPECT_EQ(s.get()[0], u'0');
    EXPECT_EQ(platform::ansi_from_bstr(s.get()), "00585084300100091010F00");

    platform::UniqueBstr empty(platform::bstr_from_ansi(""));
    ASSERT_NE(empty.get(), nullptr); // allocated, not null
    EXPECT_EQ(platform::sys_string_len(empty.get()), 0u);
}

#if !defined(_WIN32)
// Without a system code page, byte b stands for code unit b (ISO 8859-1).
TEST(Bstr, Latin1StandsInForTheAnsiCodePage) {
    platform::UniqueBstr s(platform::bstr_from_ansi("\xE9t\xE9"));
    EXPECT_EQ(s.get()[0], u'\x00e9');
    const OleChar wide[] = {u'\x00e9', u'\x20ac', 0};
    platform::UniqueBstr w(platform::sys_alloc_string(wide));
    EXPECT_EQ(platform::ansi_from_bstr(w.get()), "\xE9?");
}
#endif

TEST(Bstr, UniqueBstrOutReplacesAndFrees) {
    platform::UniqueBstr s(platform::bstr_from_ansi("old"));
    Bstr *out = s.out();
    platform::sys_free_string(*out);
    *out = platform::bstr_from_ansi("new");
    EXPECT_EQ(platform::ansi_from_bstr(s.get()), "new");
    platform::UniqueBstr moved(std::move(s));
    EXPECT_EQ(s.get(), nullptr);
    EXPECT_EQ(platform::ansi_from_bstr(moved.get()), "new");
}

} // namespace

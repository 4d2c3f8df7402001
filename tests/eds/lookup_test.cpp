// What the tools ask of a data sheet: entries by number or by name, the
// type's text forms of values both ways, and the order of numeric values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eds/data_sheet.h"

namespace eds::test {
namespace {

using Bytes = std::vector<uint8_t>;

const char *const kSheet =
    "[OptionalObjects]\nSupportedObjects=4\n1=0x1017\n2=0x1018\n3=0x1800\n4=0x1801\n"
    "[1017]\nParameterName=Producer heartbeat time\nDataType=6\nAccessType=rw\nDefaultValue=0\n"
    "[1018]\nParameterName=Identity object\nObjectType=9\nSubNumber=2\n"
    "[1018sub0]\nParameterName=Highest sub-index supported\nDataType=5\nAccessType=ro\nDefaultValue=1\n"
    "[1018sub1]\nParameterName=Vendor-ID\nDataType=7\nAccessType=ro\nDefaultValue=0x5A44\n"
    "[1800]\nParameterName=TPDO communication parameter 1\nObjectType=9\nSubNumber=2\n"
    "[1800sub0]\nParameterName=Highest sub-index supported\nDataType=5\nAccessType=const\nDefaultValue=1\n"
    "[1800sub1]\nParameterName=COB-ID used by TPDO\nDataType=7\nAccessType=rw\nDefaultValue=$NODEID+0x180\n"
    "[1801]\nParameterName=TPDO communication parameter 2\nObjectType=9\nSubNumber=2\n"
    "[1801sub0]\nParameterName=Highest sub-index supported\nDataType=5\nAccessType=const\nDefaultValue=1\n"
    "[1801sub1]\nParameterName=COB-ID used by TPDO\nDataType=7\nAccessType=rw\nDefaultValue=$NODEID+0x280\n";

class Lookup : public ::testing::Test {
protected:
    void SetUp() override {
        ReadResult r = read_text(kSheet, "node.eds");
        ASSERT_TRUE(r.sheet) << r.error.text();
        sheet = std::move(*r.sheet);
    }
    std::string Found(std::string_view reference) {
        std::string problem;
        auto r = sheet.lookup(reference, problem);
        if (!r) return "problem: " + problem;
        char text[32];
        std::snprintf(text, sizeof text, "%04X", r->object->index);
        std::string out = text;
        if (r->entry) {
            out += '.';
            out += std::to_string(r->entry->sub);
        }
        return out;
    }
    DataSheet sheet;
};

TEST_F(Lookup, ByNumberOrName) {
    struct Case {
        const char *reference;
        const char *found;
    };
    const Case cases[] = {
        {"0x1017", "1017.0"},
        {"4119", "1017.0"},
        {"0x1018", "1018"}, // a RECORD as a whole
        {"0x1018sub1", "1018.1"},
        {"0x1018SUB1", "1018.1"},
        {"0x1018.1", "1018.1"},
        {"0x1018:0x01", "1018.1"},
        {" 0x1018 . 1 ", "1018.1"},
        {"Producer heartbeat time", "1017.0"},
        {"  producer HEARTBEAT time ", "1017.0"},
        {"Identity object", "1018"},
        {"Vendor-ID", "1018.1"},
        {"0x2000", "problem: no object 0x2000 in node.eds"},
        {"0x1018.7", "problem: object 0x1018 has no sub-index 7 in node.eds"},
        {"0x1017.0", "1017.0"},
        {"Heartbeat", "problem: nothing is named \"Heartbeat\" in node.eds"},
        {"COB-ID used by TPDO", "problem: \"COB-ID used by TPDO\" names 2 entries in node.eds: 0x1800sub1, 0x1801sub1"},
        {"Highest sub-index supported",
         "problem: \"Highest sub-index supported\" names 3 entries in node.eds: 0x1018sub0, 0x1800sub0, 0x1801sub0"},
    };
    for (const Case &c : cases) EXPECT_EQ(Found(c.reference), c.found) << c.reference;
}

TEST_F(Lookup, TypeAccessAndValuesForANode) {
    const SubObject &cob = *sheet.entry(0x1801, 1);
    EXPECT_EQ(cob.type->name, "UNSIGNED32");
    EXPECT_EQ(access_name(cob.access), "rw");
    EXPECT_EQ(format_value(*cob.type, cob.initial_bytes(0x22)), "674"); // 0x280 + 0x22
    EXPECT_EQ(cob.configured()->text(), "$NODEID+0x280");
    EXPECT_EQ(access_name(sheet.entry(0x1801, 0)->access), "const");
    EXPECT_EQ(object_type_name(sheet.object(0x1018)->type), "RECORD");
    std::vector<uint16_t> order;
    for (const Object &o : sheet.objects()) order.push_back(o.index);
    EXPECT_EQ(order, (std::vector<uint16_t>{0x1017, 0x1018, 0x1800, 0x1801}));
}

TEST(ValueText, FormatAndEncodeAgree) {
    struct Case {
        uint16_t type;
        Bytes bytes;
        const char *text;
    };
    const Case cases[] = {
        {0x0001, {1}, "1"},
        {0x0002, {0x80}, "-128"},
        {0x0003, {0xFE, 0xFF}, "-2"},
        {0x0010, {0x00, 0x00, 0x80}, "-8388608"},
        {0x0015, {0, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775808"},
        {0x0007, {0x85, 0x01, 0, 0}, "389"},
        {0x001B, Bytes(8, 0xFF), "18446744073709551615"},
        {0x0008, {0, 0, 0xC0, 0x3F}, "1.5"},
        {0x0008, {0xCD, 0xCC, 0xCC, 0x3D}, "0.1"},
        {0x0011, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, "0.1"},
        {0x0008, {0x01, 0x00, 0xC0, 0x7F}, "0x7FC00001"}, // not a number: its bits
        {0x0009, {'a', 'b'}, "ab"},
        {0x000A, {0x00, 0xAB}, "00AB"},
        {0x000F, {}, ""},
        {0x000B, {0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE}, "A\xF0\x9F\x98\x80"},
    };
    for (const Case &c : cases) {
        const BasicType &type = *basic_type(c.type);
        EXPECT_EQ(format_value(type, c.bytes), c.text) << type.name;
        std::string problem;
        const auto back = encode_value(type, c.text, 1, problem);
        ASSERT_TRUE(back) << type.name << " " << c.text << ": " << problem;
        EXPECT_EQ(*back, c.bytes) << type.name << " " << c.text;
    }
    std::string problem;
    EXPECT_EQ(encode_value(*basic_type(0x0007), "$NODEID+0x600", 0x7F, problem), (Bytes{0x7F, 0x06, 0, 0}));
    EXPECT_FALSE(encode_value(*basic_type(0x0005), "$NODEID+0xF0", 0x10, problem));
    EXPECT_EQ(problem, "256 does not fit UNSIGNED8 (0..255)");
    EXPECT_FALSE(basic_type(0x0017));
    EXPECT_FALSE(basic_type(0x0020));
}

TEST(ValueText, NumericOrder) {
    auto order = [](uint16_t type, const char *a, const char *b) {
        std::string problem;
        const BasicType &t = *basic_type(type);
        return compare_values(t, *encode_value(t, a, 1, problem), *encode_value(t, b, 1, problem));
    };
    EXPECT_EQ(order(0x0003, "-2", "1"), -1);
    EXPECT_EQ(order(0x0003, "0x8000", "0x7FFF"), -1); // -32768 < 32767
    EXPECT_EQ(order(0x0006, "0x8000", "0x7FFF"), 1);
    EXPECT_EQ(order(0x0015, "-1", "-1"), 0);
    EXPECT_EQ(order(0x0008, "-0.5", "-0.25"), -1);
    EXPECT_EQ(order(0x0008, "0x7FC00000", "1"), std::nullopt);
    EXPECT_EQ(compare_values(*basic_type(0x0009), Bytes{1}, Bytes{2}), std::nullopt);
}

} // namespace
} // namespace eds::test

// The data sheet reader against a table of small files: each case the
// smallest text that shows one rule or one malformed input, with the line
// and the problem its error names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "eds/data_sheet.h"
#include "scratch_dir.h"
#include "sheet_text.h"

namespace eds::test {
namespace {

using Bytes = std::vector<uint8_t>;

DataSheet Load(std::string_view text) {
    ReadResult r = read_text(text, "t.eds");
    EXPECT_TRUE(r.sheet) << r.error.text() << "\n" << text;
    return r.sheet ? std::move(*r.sheet) : DataSheet{};
}

Bytes Initial(const DataSheet &sheet, uint16_t index, uint8_t sub, uint8_t node = 1) {
    const SubObject *e = sheet.entry(index, sub);
    EXPECT_NE(e, nullptr) << std::hex << index << " sub " << int(sub);
    return e ? e->initial_bytes(node) : Bytes{};
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ---- Values -----------------------------------------------------------------

struct ValueCase {
    unsigned type;
    const char *text;
    uint8_t node;
    Bytes bytes;
};

TEST(Values, NumbersStringsAndNodeIdInEveryType) {
    const ValueCase cases[] = {
        {0x05, "0", 1, {0x00}},
        {0x05, "255", 1, {0xFF}},
        {0x05, "0xff", 1, {0xFF}},
        {0x05, "0377", 1, {0xFF}}, // octal
        {0x06, "0x1234", 1, {0x34, 0x12}},
        {0x03, "-1", 1, {0xFF, 0xFF}},
        {0x03, "0xFFFF", 1, {0xFF, 0xFF}}, // a signed type's bit pattern
        {0x03, "-32768", 1, {0x00, 0x80}},
        {0x02, "-0x80", 1, {0x80}},
        {0x04, "+5", 1, {5, 0, 0, 0}},
        {0x07, "$NODEID+0x180", 5, {0x85, 0x01, 0, 0}},
        {0x07, "0x180 + $NODEID", 127, {0xFF, 0x01, 0, 0}},
        {0x07, "$nodeid+0x80000200", 3, {0x03, 0x02, 0, 0x80}},
        {0x07, "0x600+$NODEID-1", 1, {0x00, 0x06, 0, 0}},
        {0x16, "0x123456", 1, {0x56, 0x34, 0x12}},
        {0x10, "-2", 1, {0xFE, 0xFF, 0xFF}},
        {0x18, "0x0102030405", 1, {5, 4, 3, 2, 1}},
        {0x14, "-1", 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x1B, "0xFFFFFFFFFFFFFFFF", 1, Bytes(8, 0xFF)},
        {0x1B, "18446744073709551615", 1, Bytes(8, 0xFF)},
        {0x15, "-9223372036854775808", 1, {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {0x0C, "1", 1, {1, 0, 0, 0, 0, 0}},
        {0x0C, "365 43200000", 1, {0x00, 0x2E, 0x93, 0x02, 0x6D, 0x01}}, // days and milliseconds
        {0x0D, "1  0x10", 1, {0x10, 0, 0, 0, 0x01, 0}},
        {0x01, "1", 1, {0x01}},
        {0x08, "1.5", 1, {0x00, 0x00, 0xC0, 0x3F}},
        {0x08, "-2e3", 1, {0x00, 0x00, 0xFA, 0xC4}},
        {0x08, "0x3F800000", 1, {0x00, 0x00, 0x80, 0x3F}}, // bit pattern
        {0x11, "0.5", 1, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
        {0x09, "Hello world", 1, Text("Hello world")},
        {0x09, "$NODEID", 7, Text("$NODEID")}, // text, not a number
        {0x09, "", 1, {}},
        {0x0A, "01 02 0a", 1, {0x01, 0x02, 0x0A}},
        {0x0A, "0xCAFE", 1, {0xCA, 0xFE}},
        {0x0F, "00FF", 1, {0x00, 0xFF}},
        {0x0B, "A\xC3\xA9", 1, {0x41, 0x00, 0xE9, 0x00}}, // UTF-8 to UTF-16LE
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
        const DataSheet sheet = Load(OneVar(c.type, c.text));
        EXPECT_EQ(Initial(sheet, 0x2000, 0, c.node), c.bytes);
    }
}

struct ProblemCase {
    std::string text;
    unsigned line;
    std::string problem; // a part of the message
};

void ExpectProblems(const std::vector<ProblemCase> &cases) {
    for (const ProblemCase &c : cases) {
        const ReadResult r = read_text(c.text, "t.eds");
        ASSERT_FALSE(r.sheet) << c.text;
        EXPECT_EQ(r.error.file, "t.eds");
        EXPECT_EQ(r.error.line, c.line) << c.text << "\n" << r.error.text();
        EXPECT_NE(r.error.problem.find(c.problem), std::string::npos) << c.text << "\n" << r.error.text();
    }
}

TEST(Values, MalformedValuesNameTheirLine) {
    ExpectProblems({
        {OneVar(0x05, "256"), 8, "DefaultValue: 256 does not fit UNSIGNED8 (0..255)"},
        {OneVar(0x05, "-1"), 8, "-1 does not fit UNSIGNED8"},
        {OneVar(0x05, "$NODEID+0x90"), 8, "271 (with $NODEID up to 127) does not fit UNSIGNED8"},
        {OneVar(0x03, "32768"), 8, "does not fit INTEGER16 (-32768..32767)"},
        {OneVar(0x03, "0x10000"), 8, "does not fit INTEGER16"},
        {OneVar(0x06, "09"), 8, "digit '9' in the octal number 09"},
        {OneVar(0x06, "12abc"), 8, "unexpected 'a' in a number"},
        {OneVar(0x06, "0x"), 8, "no digits after 0x"},
        {OneVar(0x06, "1 2"), 8, "unexpected '2' in a number"},
        {OneVar(0x06, "$NODE"), 8, "a number or $NODEID expected"},
        {OneVar(0x1B, "18446744073709551616"), 8, "number larger than 64 bits"},
        {OneVar(0x01, "2"), 8, "does not fit BOOLEAN (0 or 1)"},
        {OneVar(0x08, "1.5x"), 8, "not a number of type REAL32"},
        {OneVar(0x08, "1e39"), 8, "out of the range of REAL32"},
        {OneVar(0x08, "$NODEID"), 8, "not a number of type REAL32"},
        {OneVar(0x0A, "123"), 8, "odd number of hexadecimal digits"},
        {OneVar(0x0F, "GG"), 8, "not a hexadecimal digit: 'G'"},
        {OneVar(0x0C, "1 0x10000000"), 8, "days 1 and milliseconds 268435456 do not fit"},
        {OneVar(0x0C, "1 2 3"), 8, "unexpected '2' in a number"},
        {OneObject("DataType=5\nAccessType=rw\nParameterValue=0x100\n"), 8, "ParameterValue: 256 does not fit"},
        {OneObject("DataType=5\nAccessType=rw\nLowLimit=$NODEID+0x100\n"), 8, "LowLimit:"},
    });
}

// ---- Lines ------------------------------------------------------------------

TEST(Lines, CommentsLineEndsCaseAndUnknownParts) {
    // CR LF line ends, a byte order mark, comments, blanks, any case, and
    // sections and keys the reader does not know.
    const std::string text =
        "\xEF\xBB\xBF; a comment\r\n"
        "# another\r\n"
        "\r\n"
        "[optionalOBJECTS]\r\n"
        "  supportedobjects = 1 \r\n"
        "1=0x2000\r\n"
        "[Tools]\r\n"
        "Editor=anything at all\r\n"
        "[2000SUB0]\r\n"
        "PARAMETERNAME=Count\r\n"
        "datatype=0x0005\r\n"
        "accesstype=RO\r\n"
        "defaultvalue=1\r\n"
        "StorageLocation=RAM\r\n"
        "[2000]\r\n"
        "ParameterName = Spaced name \r\n"
        "ObjectType=0x8\r\n"
        "SubNumber=1\r\n";
    const DataSheet sheet = Load(text);
    ASSERT_EQ(sheet.objects().size(), 1u);
    const Object &o = sheet.objects()[0];
    EXPECT_EQ(o.name, "Spaced name");
    EXPECT_EQ(o.type, ObjectType::array);
    ASSERT_EQ(o.subs.size(), 1u);
    EXPECT_EQ(o.subs[0].name, "Count");
    EXPECT_EQ(o.subs[0].access, Access::ro);
    EXPECT_EQ(Initial(sheet, 0x2000, 0), Bytes{1});
    EXPECT_EQ(sheet.info("tools", "editor"), "anything at all");
    // LF alone reads the same.
    std::string lf = text;
    std::erase(lf, '\r');
    EXPECT_EQ(Load(lf).objects()[0].subs[0].name, "Count");
}

TEST(Lines, MalformedLinesAndSections) {
    ExpectProblems({
        {"[FileInfo]\nthis is no key\n", 2, "neither a section header, a key=value line nor a comment"},
        {"[FileInfo]\n=value\n", 2, "key name missing before '='"},
        {"[FileInfo\n", 1, "section header without ']'"},
        {"[ ]\n", 1, "empty section name"},
        {std::string("[FileInfo]\nA=b\0c\n", 16), 2, "NUL character"},
        {OneVar(5, "1") + "[2000SUB1]\n[2000sub01]\n", 10, "describes sub-index 1 of 0x2000 again"},
    });
}

// ---- Object lists -----------------------------------------------------------

TEST(Lists, ObjectsComeInTheOrderOfTheirSections) {
    const DataSheet sheet = Load(
        "[MandatoryObjects]\nSupportedObjects=1\n1=0x1000\n"
        "[OptionalObjects]\nSupportedObjects=2\n1=0x1017\n2=0x1005\n"
        "[1005]\nParameterName=B\nDataType=7\nAccessType=rw\n"
        "[1000]\nParameterName=A\nDataType=7\nAccessType=ro\n"
        "[1017]\nParameterName=C\nDataType=6\nAccessType=rw\n"
        "[2000]\nParameterName=Not listed\nDataType=6\nAccessType=rw\n");
    std::vector<uint16_t> order;
    for (const Object &o : sheet.objects()) order.push_back(o.index);
    EXPECT_EQ(order, (std::vector<uint16_t>{0x1005, 0x1000, 0x1017, 0x2000}));
    EXPECT_EQ(sheet.object(0x1000)->list, "MandatoryObjects");
    EXPECT_EQ(sheet.object(0x2000)->list, "ManufacturerObjects");
    std::vector<std::string> warnings;
    for (const Diagnostic &w : sheet.warnings()) warnings.push_back(w.text());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "t.eds:20: [2000] describes an object that no object list names; taken as in "
                            "[ManufacturerObjects]",
                            "t.eds: mandatory object 0x1001 is not described",
                            "t.eds: mandatory object 0x1018 is not described",
                            "t.eds: no [FileInfo] section",
                            "t.eds: no [DeviceInfo] section",
                        }));
}

// ---- Objects ----------------------------------------------------------------

TEST(Objects, VarArrayRecordDomainAndDefaults) {
    const DataSheet sheet = Load(
        "[OptionalObjects]\nSupportedObjects=4\n1=0x2000\n2=0x2001\n3=0x2002\n4=0x2003\n"
        // ObjectType left out (or empty): a VAR. No DefaultValue: zero.
        "[2000]\nParameterName=Plain\nObjectType=\nDataType=0x0007\nAccessType=rw\nPDOMapping=1\nDefaultValue=\n"
        "ObjFlags=\nCompactSubObj=\nLowLimit=\n"
        // An ARRAY with a gap in its sub-indices; SubNumber counts those present.
        "[2001]\nParameterName=Gaps\nObjectType=0x8\nSubNumber=3\n"
        "[2001sub0]\nParameterName=Highest\nDataType=5\nAccessType=ro\nDefaultValue=0x1A\n"
        "[2001sub1]\nParameterName=First\nDataType=6\nAccessType=wo\n"
        "[2001sub1A]\nParameterName=Last\nObjectType=0x7\nDataType=6\nAccessType=const\nDefaultValue=7\n"
        // A RECORD of mixed types.
        "[2002]\nParameterName=Mixed\nObjectType=9\nDataType=0x0040\nSubNumber=2\n"
        "[2002sub0]\nParameterName=Count\nDataType=5\nAccessType=ro\nDefaultValue=1\n"
        "[2002sub1]\nParameterName=Text\nDataType=9\nAccessType=rww\nDefaultValue=abc\n"
        // A DOMAIN without DataType.
        "[2003]\nParameterName=Blob\nObjectType=0x2\nAccessType=rwr\nDefaultValue=DEAD\n");
    const Object &plain = *sheet.object(0x2000);
    EXPECT_EQ(plain.type, ObjectType::var);
    ASSERT_EQ(plain.subs.size(), 1u);
    EXPECT_TRUE(plain.subs[0].pdo_mapping);
    EXPECT_FALSE(plain.subs[0].default_value); // empty: not given
    EXPECT_EQ(Initial(sheet, 0x2000, 0), Bytes(4, 0));

    const Object &gaps = *sheet.object(0x2001);
    ASSERT_EQ(gaps.subs.size(), 3u);
    EXPECT_EQ(gaps.subs[2].sub, 0x1A);
    EXPECT_EQ(gaps.subs[1].access, Access::wo);
    EXPECT_EQ(gaps.subs[2].access, Access::constant);
    EXPECT_EQ(Initial(sheet, 0x2001, 0x1A), (Bytes{7, 0}));
    EXPECT_EQ(sheet.entry(0x2001, 2), nullptr);

    const Object &mixed = *sheet.object(0x2002);
    EXPECT_EQ(mixed.type, ObjectType::record);
    EXPECT_EQ(mixed.data_type, 0x0040);
    EXPECT_EQ(mixed.subs[1].type->code, 0x0009);
    EXPECT_EQ(mixed.subs[1].access, Access::rww);
    EXPECT_EQ(Initial(sheet, 0x2002, 1), Text("abc"));

    const Object &blob = *sheet.object(0x2003);
    EXPECT_EQ(blob.type, ObjectType::domain);
    EXPECT_EQ(blob.subs[0].type->code, 0x000F);
    EXPECT_EQ(blob.subs[0].access, Access::rwr);
    EXPECT_EQ(Initial(sheet, 0x2003, 0), (Bytes{0xDE, 0xAD}));
}

TEST(Objects, CompactSubObjectsWithNamesAndDcfValues) {
    const DataSheet sheet = Load(OneObject(
        "ObjectType=0x8\nDataType=0x0006\nAccessType=rw\nDefaultValue=$NODEID+0x10\nPDOMapping=1\nCompactSubObj=3\n"
        "[2000Name]\nNrOfEntries=1\n2=Second\n"
        "[2000Value]\nNrOfEntries=2\n1=0x99\n3=$NODEID\n"
        "[2000Denotation]\nNrOfEntries=1\n3=Spare channel\n"));
    const Object &o = *sheet.object(0x2000);
    EXPECT_EQ(o.compact_sub_obj, 3);
    ASSERT_EQ(o.subs.size(), 4u);
    EXPECT_EQ(o.subs[0].name, "Number of entries");
    EXPECT_EQ(o.subs[0].access, Access::ro);
    EXPECT_EQ(o.subs[0].type->code, 0x0005);
    EXPECT_EQ(Initial(sheet, 0x2000, 0), Bytes{3});
    EXPECT_EQ(o.subs[1].name, "Object 1");
    EXPECT_EQ(o.subs[2].name, "Second");
    EXPECT_EQ(o.subs[3].denotation, "Spare channel");
    for (int sub = 1; sub <= 3; ++sub) {
        EXPECT_TRUE(o.subs[sub].pdo_mapping);
        EXPECT_EQ(o.subs[sub].access, Access::rw);
    }
    // DefaultValue for all, ParameterValue of the DCF where [2000Value] has one.
    EXPECT_EQ(Initial(sheet, 0x2000, 1, 4), (Bytes{0x99, 0}));
    EXPECT_EQ(Initial(sheet, 0x2000, 2, 4), (Bytes{0x14, 0}));
    EXPECT_EQ(Initial(sheet, 0x2000, 3, 4), (Bytes{0x04, 0}));
    EXPECT_EQ(o.subs[2].default_value->text(), "$NODEID+0x10");
    EXPECT_TRUE(o.subs[2].default_value->uses_node_id());
}

TEST(Objects, MalformedObjects) {
    const std::string list = "[OptionalObjects]\nSupportedObjects=1\n1=0x2000\n";
    ExpectProblems({
        {list + "[2000]\nDataType=5\nAccessType=rw\n", 4, "[2000] has no ParameterName"},
        {OneObject("ObjectType=0x3\n"), 6, "ObjectType 0x3 is not one of NULL 0x0, DOMAIN 0x2"},
        {OneObject("AccessType=rw\n"), 4, "[2000] has no DataType"},
        {OneObject("DataType=0x0023\nAccessType=rw\n"), 6, "DataType 0x0023 is not a basic data type"},
        {OneObject("DataType=0x0017\nAccessType=rw\n"), 6, "DataType 0x0017 is not a basic data type"},
        {OneObject("DataType=5\n"), 4, "[2000] has no AccessType"},
        {OneObject("DataType=5\nAccessType=r\n"), 7, "AccessType r is not one of ro, wo, rw, rwr, rww, const"},
        {OneObject("DataType=5\nAccessType=rw\nPDOMapping=2\n"), 8, "PDOMapping: 2 is outside 0..1"},
        {OneObject("DataType=5\nAccessType=rw\nAccessType=ro\n"), 8,
         "AccessType appears twice in [2000] (first at line 7) with another value"},
        {OneObject("ObjectType=9\nSubNumber=1\n[2000sub0]\nDataType=5\nAccessType=ro\n"), 8,
         "[2000sub0] has no ParameterName"},
        {OneObject("ObjectType=9\nSubNumber=1\n[2000sub100]\n"), 8, "[2000sub100]: sub-index above 0xFF"},
        {OneObject("ObjectType=8\nDataType=5\nAccessType=rw\nCompactSubObj=256\n"), 9, "CompactSubObj: 256 is outside 0..255"},
        {OneObject("ObjectType=8\nDataType=5\nAccessType=rw\nCompactSubObj=2\n[2000Value]\n1=300\n"), 11,
         "ParameterValue: 300 does not fit UNSIGNED8"},
        {OneObject("DataType=5\nAccessType=rw\n") + "[2000]\n", 8, "[2000] appears again (first at line 4)"},
    });
}

// ---- DCF, limits, dummies ---------------------------------------------------

TEST(Objects, LimitsAndTheirWarnings) {
    const DataSheet sheet = Load(OneObject("DataType=3\nAccessType=rw\nLowLimit=-100\nHighLimit=0x0064\n"
                                           "DefaultValue=-101\nParameterValue=50\n"));
    const SubObject &e = *sheet.entry(0x2000, 0);
    EXPECT_EQ(e.low_limit->bytes(1), (Bytes{0x9C, 0xFF}));
    EXPECT_EQ(e.high_limit->bytes(1), (Bytes{0x64, 0x00}));
    EXPECT_EQ(e.initial_bytes(1), (Bytes{50, 0})); // the DCF's value
    ASSERT_GE(sheet.warnings().size(), 1u);
    EXPECT_EQ(sheet.warnings()[0].text(), "t.eds:10: -101 is below LowLimit -100");

    const DataSheet text = Load(OneObject("DataType=9\nAccessType=rw\nLowLimit=1\n"));
    EXPECT_FALSE(text.entry(0x2000, 0)->low_limit);
    EXPECT_EQ(text.warnings()[0].text(), "t.eds:8: LowLimit ignored: VISIBLE_STRING has no order");

    const DataSheet reversed = Load(OneObject("DataType=8\nAccessType=rw\nLowLimit=2.5\nHighLimit=-2.5\n"));
    EXPECT_EQ(reversed.warnings()[0].text(), "t.eds:9: HighLimit -2.5 is below LowLimit 2.5");
}

TEST(Sheets, CommissioningDummiesAndInfo) {
    const DataSheet sheet = Load(OneVar(7, "$NODEID+0x180") +
                                 "[DeviceComissioning]\nNodeID=0x22\nNodeName=Drive left\nBaudrate=500\n"
                                 "[DummyUsage]\nDummy0001=0\nDummy0002=1\nDummy0007=1\n"
                                 "[DeviceInfo]\nProductName=Thing\n");
    EXPECT_EQ(sheet.node_id(), 0x22);
    EXPECT_EQ(sheet.info("DeviceComissioning", "nodename"), "Drive left");
    EXPECT_EQ(sheet.info("deviceinfo", "ProductName"), "Thing");
    EXPECT_FALSE(sheet.info("deviceinfo", "VendorName"));
    EXPECT_FALSE(sheet.dummy_usage(1));
    EXPECT_TRUE(sheet.dummy_usage(2));
    EXPECT_FALSE(sheet.dummy_usage(3));
    EXPECT_TRUE(sheet.dummy_usage(7));
    EXPECT_FALSE(sheet.dummy_usage(8));

    for (const char *id : {"128", "0", "x"}) {
        const DataSheet ignored = Load(OneVar(7, "1") + "[DeviceComissioning]\nNodeID=" + id + "\n");
        EXPECT_FALSE(ignored.node_id()) << id;
        EXPECT_EQ(ignored.warnings().front().line, 10u) << id;
    }
    ExpectProblems({
        {OneVar(7, "1") + "[DummyUsage]\nDummy0005=2\n", 10, "Dummy0005: 2 is outside 0..1"},
    });
}

// ---- Files ------------------------------------------------------------------

TEST(Files, ReadsAFileAndNamesAMissingOne) {
    const tarnvik::test::ScratchDir dir;
    const auto path = dir / "eds_reader_test.eds";
    {
        std::ofstream out(path, std::ios::binary);
        out << OneVar(6, "0x1234\r");
    }
    ReadResult r = read_file(path.string());
    ASSERT_TRUE(r.sheet) << r.error.text();
    EXPECT_EQ(r.sheet->file(), path.string());
    EXPECT_EQ(r.sheet->entry(0x2000, 0)->initial_bytes(1), (Bytes{0x34, 0x12}));
    {
        std::ofstream out(path, std::ios::binary);
        out << OneVar(6, "0x12345");
    }
    r = read_file(path.string());
    ASSERT_FALSE(r.sheet);
    EXPECT_EQ(r.error.text(), path.string() + ":8: DefaultValue: 74565 does not fit UNSIGNED16 (0..65535)");
    std::filesystem::remove(path);

    r = read_file(path.string());
    ASSERT_FALSE(r.sheet);
    EXPECT_EQ(r.error.line, 0u);
    EXPECT_EQ(r.error.text().rfind(path.string() + ": cannot be opened: ", 0), 0u) << r.error.text();
}

} // namespace
} // namespace eds::test

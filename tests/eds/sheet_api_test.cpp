// The reader's C interface (libTarnvikSheet) as a program in another
// language uses it: a sheet read with its warnings, iterated object by
// object, its values for a node, lookups and information keys; a file that
// cannot be read, with every error; null pointers and small buffers; the
// value coding; one sheet read from several threads at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tarnvik/data_sheet.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kSheet[] =
    "[FileInfo]\nFileName=drive.eds\n"                                          // 1-2
    "[DeviceInfo]\nVendorNumber=0x5A44\nProductNumber=\n"                       // 3-5
    "[Comments]\nLines=1\nLine1=First\nLine2=Second\n"                          // 6-9
    "[DummyUsage]\nDummy0005=1\n"                                               // 10-11
    "[DeviceComissioning]\nNodeID=0x22\n"                                       // 12-13
    "[MandatoryObjects]\nSupportedObjects=2\n1=0x1000\n2=0x1018\n"              // 14-17
    "[1000]\nParameterName=Device type\nDataType=7\nAccessType=ro\nDefaultValue=0x191\n" // 18-22
    "[1018]\nParameterName=Identity object\nObjectType=9\nSubNumber=2\n"        // 23-26
    "[1018sub0]\nParameterName=Highest sub-index supported\nDataType=5\nAccessType=ro\nDefaultValue=1\n"
    "[1018sub1]\nParameterName=Vendor-ID\nDataType=7\nAccessType=rw\nDefaultValue=$NODEID+0x100\n"
    "ParameterValue=0x200\nLowLimit=1\nHighLimit=0x1000\nPDOMapping=1\nUnit=mA\nFactor=0.5\n";

struct Sheet {
    explicit Sheet(const char *text, const char *name = "drive.eds")
        : handle(EDS_ReadText(text, static_cast<uint32_t>(std::strlen(text)), name)) {}
    ~Sheet() { EDS_Free(handle); }
    EDS_Sheet *handle;
};

std::vector<std::string> Said(const EDS_Sheet *sheet, uint32_t kind) {
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < EDS_DiagnosticCount(sheet, kind); ++i) {
        EDS_DiagnosticInfo info{};
        EXPECT_EQ(EDS_Diagnostic(sheet, kind, i, &info), EDS_OK);
        EXPECT_EQ(std::string(info.file) + ":" + std::to_string(info.line) + ": " + info.problem,
                  info.line ? info.text : std::string(info.file) + ":0: " + info.problem);
        texts.push_back(info.text);
    }
    return texts;
}

Bytes Value(const EDS_Sheet *sheet, uint32_t object, uint32_t entry, uint32_t which, uint8_t node) {
    uint8_t buffer[16];
    uint32_t size = 0;
    const uint32_t code = EDS_EntryValue(sheet, object, entry, which, node, buffer, sizeof buffer, &size);
    if (code != EDS_OK) return {0xEE, static_cast<uint8_t>(code)};
    return Bytes(buffer, buffer + size);
}

TEST(SheetApi, ObjectsEntriesValuesAndInformation) {
    Sheet sheet(kSheet);
    ASSERT_NE(sheet.handle, nullptr);
    ASSERT_EQ(EDS_IsRead(sheet.handle), 1u);
    EXPECT_STREQ(EDS_FileName(sheet.handle), "drive.eds");
    EXPECT_EQ(Said(sheet.handle, EDS_WARNING),
              (std::vector<std::string>{"drive.eds:7: Lines=1 but [Comments] has 2 lines; the lines present are taken",
                                        "drive.eds: mandatory object 0x1001 is not described"}));
    EXPECT_EQ(EDS_DiagnosticCount(sheet.handle, EDS_ERROR), 0u);

    ASSERT_EQ(EDS_ObjectCount(sheet.handle), 2u);
    EDS_ObjectInfo object{};
    ASSERT_EQ(EDS_Object(sheet.handle, 1, &object), EDS_OK);
    EXPECT_EQ(object.index, 0x1018);
    EXPECT_EQ(object.object_type, EDS_OBJECT_RECORD);
    EXPECT_STREQ(object.object_type_name, "RECORD");
    EXPECT_STREQ(object.name, "Identity object");
    EXPECT_STREQ(object.list, "MandatoryObjects");
    EXPECT_EQ(object.listed, 1);
    EXPECT_EQ(object.entry_count, 2u);
    EXPECT_EQ(object.line, 23u);

    EDS_EntryInfo entry{};
    ASSERT_EQ(EDS_Entry(sheet.handle, 1, 1, &entry), EDS_OK);
    EXPECT_EQ(entry.index, 0x1018);
    EXPECT_EQ(entry.sub, 1);
    EXPECT_STREQ(entry.name, "Vendor-ID");
    EXPECT_EQ(entry.data_type, 7);
    EXPECT_STREQ(entry.type_name, "UNSIGNED32");
    EXPECT_EQ(entry.type_kind, EDS_KIND_UNSIGNED);
    EXPECT_EQ(entry.type_size, 4);
    EXPECT_EQ(entry.access, EDS_ACCESS_RW);
    EXPECT_STREQ(entry.access_name, "rw");
    EXPECT_EQ(entry.readable + entry.writable + entry.pdo_mapping + entry.uses_node_id, 4);
    EXPECT_STREQ(entry.default_text, "$NODEID+0x100");
    EXPECT_STREQ(entry.parameter_text, "0x200");
    EXPECT_STREQ(entry.low_limit_text, "1");
    EXPECT_STREQ(entry.high_limit_text, "0x1000");
    EXPECT_STREQ(entry.denotation, "");
    ASSERT_EQ(EDS_Entry(sheet.handle, 0, 0, &entry), EDS_OK);
    EXPECT_EQ(entry.parameter_text, nullptr);
    EXPECT_EQ(entry.uses_node_id, 0);

    EXPECT_EQ(Value(sheet.handle, 1, 1, EDS_VALUE_DEFAULT, 5), (Bytes{0x05, 0x01, 0, 0}));
    EXPECT_EQ(Value(sheet.handle, 1, 1, EDS_VALUE_PARAMETER, 5), (Bytes{0x00, 0x02, 0, 0}));
    EXPECT_EQ(Value(sheet.handle, 1, 1, EDS_VALUE_INITIAL, 5), (Bytes{0x00, 0x02, 0, 0}));
    EXPECT_EQ(Value(sheet.handle, 1, 1, EDS_VALUE_HIGH_LIMIT, 5), (Bytes{0x00, 0x10, 0, 0}));
    EXPECT_EQ(Value(sheet.handle, 0, 0, EDS_VALUE_LOW_LIMIT, 5), (Bytes{0xEE, EDS_ERR_ABSENT}));
    EXPECT_EQ(Value(sheet.handle, 0, 0, 9, 5), (Bytes{0xEE, EDS_ERR_ABSENT}));
    uint32_t size = 0;
    uint8_t small[2];
    EXPECT_EQ(EDS_EntryValue(sheet.handle, 0, 0, EDS_VALUE_DEFAULT, 1, small, sizeof small, &size), EDS_ERR_BUFFER);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(EDS_EntryValue(sheet.handle, 0, 0, EDS_VALUE_DEFAULT, 1, nullptr, 0, &size), EDS_ERR_BUFFER);

    ASSERT_EQ(EDS_EntryKeyCount(sheet.handle, 1, 1), 2u);
    const char *name = nullptr, *value = nullptr;
    ASSERT_EQ(EDS_EntryKey(sheet.handle, 1, 1, 1, &name, &value), EDS_OK);
    EXPECT_STREQ(name, "Factor");
    EXPECT_STREQ(value, "0.5");
    EXPECT_EQ(EDS_EntryKey(sheet.handle, 1, 1, 2, &name, &value), EDS_ERR_POSITION);

    uint32_t o = 0, e = 0;
    ASSERT_EQ(EDS_Find(sheet.handle, 0x1018, 1, &o, &e), EDS_OK);
    EXPECT_EQ((o << 8) | e, 0x101u);
    EXPECT_EQ(EDS_Find(sheet.handle, 0x1018, 2, &o, &e), EDS_ERR_ABSENT);
    ASSERT_EQ(EDS_Lookup(sheet.handle, " vendor-id ", &o, &e, nullptr, 0), EDS_OK);
    EXPECT_EQ((o << 8) | e, 0x101u);
    ASSERT_EQ(EDS_Lookup(sheet.handle, "Identity object", &o, &e, nullptr, 0), EDS_OK);
    EXPECT_EQ(e, EDS_WHOLE_OBJECT);
    ASSERT_EQ(EDS_Lookup(sheet.handle, "0x1000", &o, &e, nullptr, 0), EDS_OK);
    EXPECT_EQ((o << 8) | e, 0u);
    char problem[24];
    EXPECT_EQ(EDS_Lookup(sheet.handle, "Bogus", &o, &e, problem, sizeof problem), EDS_ERR_ABSENT);
    EXPECT_STREQ(problem, "nothing is named \"Bogus"); // cut to the buffer

    EXPECT_STREQ(EDS_Info(sheet.handle, "fileinfo", "FILENAME"), "drive.eds");
    EXPECT_EQ(EDS_Info(sheet.handle, "FileInfo", "FileVersion"), nullptr);
    uint64_t number = 0;
    ASSERT_EQ(EDS_InfoNumber(sheet.handle, "DeviceInfo", "VendorNumber", &number), EDS_OK);
    EXPECT_EQ(number, 0x5A44u);
    EXPECT_EQ(EDS_InfoNumber(sheet.handle, "DeviceInfo", "ProductNumber", &number), EDS_ERR_ABSENT);
    EXPECT_STREQ(EDS_Comments(sheet.handle), "First\nSecond\n");
    EXPECT_EQ(EDS_NodeId(sheet.handle), 0x22u);
    EXPECT_EQ(EDS_DummyUsage(sheet.handle, 5), 1u);
    EXPECT_EQ(EDS_DummyUsage(sheet.handle, 6), 0u);
}

TEST(SheetApi, AFileThatCannotBeReadGivesEveryErrorAndNoObjects) {
    Sheet sheet("[OptionalObjects]\nSupportedObjects=2\n1=0x2000\n2=0x2001\n"
                "[2000]\nParameterName=A\nDataType=0x99\nAccessType=rw\n"
                "[2001]\nParameterName=B\nDataType=5\nAccessType=rw\nDefaultValue=-1\n",
                "bad.eds");
    ASSERT_NE(sheet.handle, nullptr);
    EXPECT_EQ(EDS_IsRead(sheet.handle), 0u);
    EXPECT_EQ(Said(sheet.handle, EDS_ERROR),
              (std::vector<std::string>{
                  "bad.eds:7: DataType 0x0099 is not a basic data type (BOOLEAN 0x0001 .. UNSIGNED64 0x001B)",
                  "bad.eds:13: DefaultValue: -1 does not fit UNSIGNED8 (0..255)"}));
    EXPECT_EQ(EDS_DiagnosticCount(sheet.handle, EDS_WARNING), 5u);
    EXPECT_EQ(EDS_ObjectCount(sheet.handle), 0u);
    EDS_ObjectInfo object{};
    EXPECT_EQ(EDS_Object(sheet.handle, 0, &object), EDS_ERR_NOT_READ);
    uint32_t o, e;
    EXPECT_EQ(EDS_Lookup(sheet.handle, "A", &o, &e, nullptr, 0), EDS_ERR_NOT_READ);
    EXPECT_EQ(EDS_Info(sheet.handle, "FileInfo", "FileName"), nullptr);

    EDS_Sheet *missing = EDS_ReadFile("/nonexistent/drive.eds");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(EDS_IsRead(missing), 0u);
    EXPECT_EQ(Said(missing, EDS_ERROR).size(), 1u);
    EXPECT_EQ(Said(missing, EDS_ERROR)[0].rfind("/nonexistent/drive.eds: cannot be opened: ", 0), 0u);
    EDS_Free(missing);
}

TEST(SheetApi, NullPointersAndPositionsBeyondTheCounts) {
    Sheet sheet(kSheet);
    EDS_ObjectInfo object;
    EDS_EntryInfo entry;
    EDS_DiagnosticInfo said;
    uint32_t o, e, size;
    uint64_t number;
    const char *name, *value;
    EXPECT_EQ(EDS_ReadFile(nullptr), nullptr);
    EXPECT_EQ(EDS_ReadText(nullptr, 0, "x"), nullptr);
    EDS_Free(nullptr);
    EXPECT_EQ(EDS_IsRead(nullptr), 0u);
    EXPECT_EQ(EDS_FileName(nullptr), nullptr);
    EXPECT_EQ(EDS_DiagnosticCount(nullptr, EDS_WARNING), 0u);
    EXPECT_EQ(EDS_DiagnosticCount(sheet.handle, 2), 0u);
    EXPECT_EQ(EDS_Diagnostic(nullptr, EDS_WARNING, 0, &said), EDS_ERR_NULL);
    EXPECT_EQ(EDS_Diagnostic(sheet.handle, EDS_WARNING, 0, nullptr), EDS_ERR_NULL);
    EXPECT_EQ(EDS_Diagnostic(sheet.handle, EDS_WARNING, 2, &said), EDS_ERR_POSITION);
    EXPECT_EQ(EDS_ObjectCount(nullptr), 0u);
    EXPECT_EQ(EDS_Object(nullptr, 0, &object), EDS_ERR_NULL);
    EXPECT_EQ(EDS_Object(sheet.handle, 0, nullptr), EDS_ERR_NULL);
    EXPECT_EQ(EDS_Object(sheet.handle, 2, &object), EDS_ERR_POSITION);
    EXPECT_EQ(EDS_Entry(sheet.handle, 0, 1, &entry), EDS_ERR_POSITION);
    EXPECT_EQ(EDS_Entry(sheet.handle, 0, 0, nullptr), EDS_ERR_NULL);
    EXPECT_EQ(EDS_EntryValue(sheet.handle, 0, 0, EDS_VALUE_DEFAULT, 1, nullptr, 0, nullptr), EDS_ERR_NULL);
    EXPECT_EQ(EDS_EntryValue(sheet.handle, 0, 0, EDS_VALUE_DEFAULT, 1, nullptr, 4, &size), EDS_ERR_NULL);
    EXPECT_EQ(EDS_EntryKeyCount(nullptr, 0, 0), 0u);
    EXPECT_EQ(EDS_EntryKey(sheet.handle, 1, 1, 0, nullptr, &value), EDS_ERR_NULL);
    EXPECT_EQ(EDS_EntryKey(sheet.handle, 1, 1, 0, &name, nullptr), EDS_ERR_NULL);
    EXPECT_EQ(EDS_Find(sheet.handle, 0x1000, 0, nullptr, &e), EDS_ERR_NULL);
    EXPECT_EQ(EDS_Lookup(sheet.handle, nullptr, &o, &e, nullptr, 0), EDS_ERR_NULL);
    EXPECT_EQ(EDS_Info(sheet.handle, nullptr, "x"), nullptr);
    EXPECT_EQ(EDS_InfoNumber(sheet.handle, "DeviceInfo", "VendorNumber", nullptr), EDS_ERR_NULL);
    EXPECT_EQ(EDS_Comments(nullptr), nullptr);
    EXPECT_EQ(EDS_NodeId(nullptr), 0u);
    EXPECT_EQ(EDS_DummyUsage(nullptr, 5), 0u);
    EXPECT_EQ(EDS_EncodeValue(7, nullptr, 1, nullptr, 0, &size, nullptr, 0), EDS_ERR_NULL);
    EXPECT_EQ(EDS_FormatValue(7, nullptr, 4, nullptr, 0, &size), EDS_ERR_NULL);
    int32_t order;
    EXPECT_EQ(EDS_CompareValues(7, nullptr, 0, nullptr, 0, nullptr), EDS_ERR_NULL);
    EXPECT_EQ(EDS_CompareValues(7, nullptr, 0, nullptr, 0, &order), EDS_OK);
    EXPECT_EQ(order, 0);
    (void)number;
}

TEST(SheetApi, ValuesInTheFormsOfADataSheet) {
    uint8_t buffer[8];
    uint32_t size = 0;
    char problem[80];
    ASSERT_EQ(EDS_EncodeValue(7, "$NODEID+0x180", 5, buffer, sizeof buffer, &size, problem, sizeof problem), EDS_OK);
    EXPECT_EQ(Bytes(buffer, buffer + size), (Bytes{0x85, 0x01, 0, 0}));
    EXPECT_EQ(EDS_EncodeValue(5, "256", 1, buffer, sizeof buffer, &size, problem, sizeof problem), EDS_ERR_VALUE);
    EXPECT_STREQ(problem, "256 does not fit UNSIGNED8 (0..255)");
    EXPECT_EQ(EDS_EncodeValue(0x17, "1", 1, buffer, sizeof buffer, &size, nullptr, 0), EDS_ERR_TYPE);
    EXPECT_EQ(EDS_EncodeValue(9, "too long", 1, buffer, 4, &size, nullptr, 0), EDS_ERR_BUFFER);
    EXPECT_EQ(size, 8u);

    const uint8_t real[] = {0x00, 0x00, 0xC0, 0x3F};
    char text[16];
    uint32_t needed = 0;
    ASSERT_EQ(EDS_FormatValue(8, real, 4, text, sizeof text, &needed), EDS_OK);
    EXPECT_STREQ(text, "1.5");
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(EDS_FormatValue(8, real, 4, text, 3, &needed), EDS_ERR_BUFFER);
    EXPECT_EQ(EDS_FormatValue(0x99, real, 4, text, sizeof text, &needed), EDS_ERR_TYPE);

    const uint8_t minus_one[] = {0xFF, 0xFF}, one[] = {0x01, 0x00};
    int32_t order = 0;
    ASSERT_EQ(EDS_CompareValues(3, minus_one, 2, one, 2, &order), EDS_OK);
    EXPECT_EQ(order, -1);
    ASSERT_EQ(EDS_CompareValues(6, minus_one, 2, one, 2, &order), EDS_OK);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(EDS_CompareValues(9, one, 2, one, 2, &order), EDS_ERR_TYPE);
}

TEST(SheetApi, OneSheetReadFromSeveralThreadsAtOnce) {
    Sheet sheet(kSheet);
    std::vector<std::thread> readers;
    std::vector<int> found(4, 0);
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                uint32_t o, e;
                if (EDS_Lookup(sheet.handle, "Vendor-ID", &o, &e, nullptr, 0) != EDS_OK) return;
                EDS_EntryInfo entry;
                uint8_t bytes[4];
                uint32_t size;
                if (EDS_Entry(sheet.handle, o, e, &entry) == EDS_OK &&
                    EDS_EntryValue(sheet.handle, o, e, EDS_VALUE_DEFAULT, static_cast<uint8_t>(t + 1), bytes,
                                   sizeof bytes, &size) == EDS_OK &&
                    bytes[0] == t + 1)
                    ++found[t];
            }
        });
    for (std::thread &reader : readers) reader.join();
    EXPECT_EQ(found, (std::vector<int>(4, 200)));
}

} // namespace

// The forms that data sheets found in the wild use: each the smallest text
// that shows one, with what it must give (the values of its entries and the
// warning that names its line and what was assumed), and files that cannot
// be read, with every error they hold.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "eds/data_sheet.h"

namespace eds::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The lines joined, each ending with a newline: line n of the file is the
// n-th of `lines`.
std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) (text += line) += '\n';
    return text;
}

// Lines 1..3: [OptionalObjects] naming 0x2000 alone.
const std::string kList2000 = Lines({"[OptionalObjects]", "SupportedObjects=1", "1=0x2000"});
// Five lines: a VAR 0x2000, UNSIGNED8, holding 7.
const std::string kVar2000 = Lines({"[2000]", "ParameterName=A", "DataType=5", "AccessType=rw", "DefaultValue=7"});

struct Holds {
    uint16_t index;
    uint8_t sub;
    Bytes bytes;          // for node 1
    uint16_t type = 0;    // its DataType, when the case is about it
    std::string name = {}; // its name, when the case is about it
};

struct Said {
    unsigned line;
    std::string part; // a part of the message
};

struct FormCase {
    std::string form;
    std::string text;
    std::vector<Holds> holds;
    std::vector<Said> warnings; // every warning that names a line, in order
    std::vector<uint16_t> absent = {};
    std::function<void(const DataSheet &)> check = nullptr;
};

void ExpectSaid(const std::vector<Diagnostic> &said, const std::vector<Said> &expected, bool with_line_only) {
    std::vector<const Diagnostic *> compared;
    for (const Diagnostic &d : said)
        if (!with_line_only || d.line != 0) compared.push_back(&d);
    std::string all;
    for (const Diagnostic *d : compared) all += "\n  " + d->text();
    ASSERT_EQ(compared.size(), expected.size()) << all;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(compared[i]->line, expected[i].line) << compared[i]->text();
        EXPECT_NE(compared[i]->problem.find(expected[i].part), std::string::npos)
            << compared[i]->text() << "\n  expected: " << expected[i].part;
    }
}

TEST(Forms, InconsistentButClearFilesLoadWithTheirWarnings) {
    const FormCase cases[] = {
        {"SupportedObjects below the entries listed",
         Lines({"[OptionalObjects]", "SupportedObjects=0", "1=0x2000"}) + kVar2000,
         {{0x2000, 0, {7}}},
         {{2, "[OptionalObjects]: entry 1 beyond SupportedObjects=0 (1 entry); the entries present are taken"}}},
        {"SupportedObjects above the entries listed",
         Lines({"[OptionalObjects]", "SupportedObjects=2", "1=0x2000"}) + kVar2000,
         {{0x2000, 0, {7}}},
         {{2, "[OptionalObjects] has SupportedObjects=2 but 1 entry; the entries present are taken"}}},
        {"no SupportedObjects", Lines({"[OptionalObjects]", "1=0x2000"}) + kVar2000,
         {{0x2000, 0, {7}}},
         {{1, "[OptionalObjects] has no SupportedObjects; the entries present are taken"}}},
        {"a listed object without a section is left out",
         Lines({"[OptionalObjects]", "SupportedObjects=2", "1=0x2000", "2=0x6505"}) + kVar2000,
         {{0x2000, 0, {7}}},
         {{4, "object 0x6505 is listed in [OptionalObjects] but has no section [6505]; left out"}},
         {0x6505}},
        {"an object that no list names belongs to the dictionary",
         kList2000 + kVar2000 +
             Lines({"[1008]", "ParameterName=Device name", "DataType=9", "AccessType=const", "DefaultValue=Drive"}),
         {{0x2000, 0, {7}}, {0x1008, 0, {'D', 'r', 'i', 'v', 'e'}}},
         {{9, "[1008] describes an object that no object list names; taken as in [OptionalObjects]"}},
         {},
         [](const DataSheet &sheet) {
             EXPECT_EQ(sheet.object(0x1008)->list, "OptionalObjects");
             EXPECT_FALSE(sheet.object(0x1008)->listed);
             EXPECT_TRUE(sheet.object(0x2000)->listed);
         }},
        {"an object that no list names and that cannot be read is left out",
         kList2000 + kVar2000 + Lines({"[1008]", "ParameterName=Device name", "DataType=0x99", "AccessType=const"}),
         {{0x2000, 0, {7}}},
         {{11, "object 0x1008, which no object list names, is left out: DataType 0x0099 is not a basic data type"}},
         {0x1008}},
        {"SubNumber below the sub-object sections",
         Lines({"[OptionalObjects]", "SupportedObjects=1", "1=0x1018", "[1018]", "ParameterName=Identity",
                "ObjectType=0x9", "SubNumber=1", "[1018sub0]", "ParameterName=N", "DataType=5", "AccessType=ro",
                "DefaultValue=1", "[1018sub1]", "ParameterName=Vendor", "DataType=7", "AccessType=ro",
                "DefaultValue=0x5A44"}),
         {{0x1018, 0, {1}}, {0x1018, 1, {0x44, 0x5A, 0, 0}}},
         {{7, "SubNumber=1 but 2 sub-object sections [1018subN] describe 0x1018; the sections are taken"}}},
        {"SubNumber of a VAR", kList2000 + kVar2000 + Lines({"SubNumber=2"}),
         {{0x2000, 0, {7}}},
         {{9, "SubNumber=2 of VAR object 0x2000 ignored"}}},
        {"an ARRAY without sub-objects", kList2000 + Lines({"[2000]", "ParameterName=A", "ObjectType=0x8"}),
         {},
         {{4, "ARRAY object 0x2000 has no sub-objects (no CompactSubObj and no sub-object section)"}},
         {},
         [](const DataSheet &sheet) { EXPECT_TRUE(sheet.object(0x2000)->subs.empty()); }},
        {"no ObjectType but sub-object sections: a RECORD",
         kList2000 + Lines({"[2000]", "ParameterName=Rec", "SubNumber=1", "[2000sub0]", "ParameterName=N",
                            "DataType=5", "AccessType=ro", "DefaultValue=3"}),
         {{0x2000, 0, {3}}},
         {{4, "[2000] has no ObjectType but sub-object sections; taken as RECORD 0x9"}}},
        {"CompactSubObj on a RECORD, with [xxxxName] and [xxxxValue]",
         Lines({"[OptionalObjects]", "SupportedObjects=1", "1=0x1A00", "[1A00]", "ParameterName=TPDO mapping 1",
                "ObjectType=0x9", "DataType=0x0007", "AccessType=rw", "CompactSubObj=2", "[1A00Name]", "NrOfEntries=1",
                "1=First mapped", "[1A00Value]", "NrOfEntries=2", "1=0x60000108", "2=0x60000208"}),
         {{0x1A00, 0, {2}, 0x0005, "Number of entries"},
          {0x1A00, 1, {0x08, 0x01, 0x00, 0x60}, 0x0007, "First mapped"},
          {0x1A00, 2, {0x08, 0x02, 0x00, 0x60}, 0x0007, "TPDO mapping 1 2"}},
         {}},
        {"CompactSubObj beside sub-object sections: the sections are taken",
         kList2000 + Lines({"[2000]", "ParameterName=Gains", "ObjectType=0x8", "DataType=6", "AccessType=rw",
                            "DefaultValue=5", "CompactSubObj=2", "[2000sub2]", "ParameterName=Special", "DataType=6",
                            "AccessType=ro", "DefaultValue=9"}),
         {{0x2000, 0, {2}}, {0x2000, 1, {5, 0}}, {0x2000, 2, {9, 0}, 6, "Special"}},
         {{11, "1 sub-object section [2000subN] describes sub-objects of ARRAY object 0x2000 beside CompactSubObj=2; "
               "the sections are taken"}}},
        {"NrOfEntries that disagrees with the names present",
         kList2000 + Lines({"[2000]", "ParameterName=Gains", "ObjectType=0x8", "DataType=6", "AccessType=rw",
                            "CompactSubObj=2", "[2000Name]", "NrOfEntries=3", "2=Second"}),
         {{0x2000, 2, {0, 0}, 6, "Second"}},
         {{11, "NrOfEntries=3 but [2000Name] has 1 entry; the entries present are taken"}}},
        {"a DOMAIN written 0 is empty",
         kList2000 + Lines({"[2000]", "ParameterName=A", "ObjectType=0x2", "AccessType=rw", "DefaultValue=0"}),
         {{0x2000, 0, {}, 0x000F}},
         {{8, "DefaultValue=0 of a DOMAIN taken as empty"}}},
        {"a DOMAIN written @TEXT holds the text's bytes",
         kList2000 + Lines({"[2000]", "ParameterName=A", "ObjectType=0x2", "AccessType=rw", "DefaultValue=@ABCD"}),
         {{0x2000, 0, {'A', 'B', 'C', 'D'}, 0x000F}},
         {{8, "DefaultValue=@ABCD of a DOMAIN taken as the 4 bytes of the text after '@'"}}},
        {"a DOMAIN sub-object (ObjectType=0x2 in a sub-object section)",
         kList2000 + Lines({"[2000]", "ParameterName=Rec", "ObjectType=0x9", "SubNumber=3", "[2000sub0]",
                            "ParameterName=N", "DataType=5", "AccessType=ro", "DefaultValue=2", "[2000sub1]",
                            "ParameterName=Blob", "ObjectType=0x2", "AccessType=rw", "DefaultValue=CAFE", "[2000sub2]",
                            "ParameterName=Odd", "ObjectType=0x9", "DataType=6", "AccessType=rw"}),
         {{0x2000, 1, {0xCA, 0xFE}, 0x000F, "Blob"}, {0x2000, 2, {0, 0}, 0x0006}},
         {{20, "ObjectType 0x9 of a sub-object taken as VAR 0x7"}}},
        {"a DCF's NodeID that is no node id is ignored",
         kList2000 + kVar2000 + Lines({"[DeviceComissioning]", "NodeID=0xff", "NodeName=Drive"}),
         {{0x2000, 0, {7}}},
         {{10, "NodeID: 0xff is outside 1..127; ignored (the node id must be given where the file is used)"}},
         {},
         [](const DataSheet &sheet) {
             EXPECT_FALSE(sheet.node_id());
             EXPECT_EQ(sheet.info("DeviceComissioning", "NodeName"), "Drive");
         }},
        {"[DummyUsage] without every DummyNNNN key", kList2000 + kVar2000 + Lines({"[DummyUsage]", "Dummy0005=1"}),
         {{0x2000, 0, {7}}},
         {},
         {},
         [](const DataSheet &sheet) {
             EXPECT_TRUE(sheet.dummy_usage(5));
             for (uint16_t type : {1, 2, 3, 4, 6, 7}) EXPECT_FALSE(sheet.dummy_usage(type)) << type;
         }},
        {"empty numbers of [DeviceInfo] are absent",
         kList2000 + kVar2000 +
             Lines({"[DeviceInfo]", "VendorNumber=", "ProductNumber=0x1234", "RevisionNumber=abc", "NrOfRXPDO=4 ; four"}),
         {{0x2000, 0, {7}}},
         {{12, "[DeviceInfo] RevisionNumber: a number or $NODEID expected; taken as absent"}},
         {},
         [](const DataSheet &sheet) {
             EXPECT_FALSE(sheet.info_number("DeviceInfo", "VendorNumber"));
             EXPECT_EQ(sheet.info_number("DeviceInfo", "ProductNumber"), 0x1234u);
             EXPECT_FALSE(sheet.info_number("DeviceInfo", "RevisionNumber"));
             EXPECT_EQ(sheet.info_number("deviceinfo", "nrofrxpdo"), 4u);
             EXPECT_FALSE(sheet.info_number("DeviceInfo", "OrderCode"));
         }},
        {"a [Comments] Lines= count that disagrees",
         kList2000 + kVar2000 + Lines({"[Comments]", "Lines=3", "Line1=first", "Line2=second"}),
         {{0x2000, 0, {7}}},
         {{10, "Lines=3 but [Comments] has 2 lines; the lines present are taken"}},
         {},
         [](const DataSheet &sheet) { EXPECT_EQ(sheet.comments(), (std::vector<std::string>{"first", "second"})); }},
        {"comments after numbers; text keeps its characters",
         Lines({"[OptionalObjects]", "SupportedObjects=2 ; two objects", "1=0x2000 # the counter", "2=0x2001",
                "[2000]", "ParameterName=Count ; #1", "DataType=0x0007 ; UNSIGNED32", "AccessType=rw # read, write",
                "DefaultValue=$NODEID+0x180 ;COB-ID", "PDOMapping=1 ;", "LowLimit= ; none", "[2001]",
                "ParameterName=Text", "DataType=9", "AccessType=ro", "DefaultValue=a ; b"}),
         {{0x2000, 0, {0x81, 0x01, 0, 0}, 0x0007, "Count ; #1"}, {0x2001, 0, {'a', ' ', ';', ' ', 'b'}}},
         {},
         {},
         [](const DataSheet &sheet) {
             EXPECT_TRUE(sheet.entry(0x2000, 0)->pdo_mapping);
             EXPECT_FALSE(sheet.entry(0x2000, 0)->low_limit);
         }},
        {"text in Windows-1252",
         Lines({"[OptionalObjects]", "SupportedObjects=2", "1=0x2000", "2=0x2001", "[2000]",
                "ParameterName=Temp\xE9rature", "DataType=9", "AccessType=ro", "DefaultValue=\xE9t\xE9", "[2001]",
                "ParameterName=Unicode", "DataType=0x0B", "AccessType=ro", "DefaultValue=\x80"}),
         {{0x2000, 0, {0xE9, 't', 0xE9}, 0x0009, "Temp\xC3\xA9rature"}, // a VISIBLE_STRING keeps the file's bytes
          {0x2001, 0, {0xAC, 0x20}}},                                    // the euro sign
         {{6, "not UTF-8 text (byte 0xE9); the file is read as Windows-1252"}}},
        {"a key given twice with the same value", kList2000 + kVar2000 + Lines({"AccessType=rw"}),
         {{0x2000, 0, {7}}},
         {{9, "AccessType appears twice in [2000] (first at line 7) with the same value"}}},
        {"a key before the first section, text after a section header",
         Lines({"FileName=x.eds", "[OptionalObjects] list", "SupportedObjects=1", "1=0x2000"}) + kVar2000,
         {{0x2000, 0, {7}}},
         {{1, "key FileName before the first section ignored"}, {2, "text after the section header ignored: list"}}},
        {"an information section given twice",
         kList2000 + kVar2000 + Lines({"[FileInfo]", "FileName=a.eds", "[fileinfo]", "FileVersion=2"}),
         {{0x2000, 0, {7}}},
         {{11, "[fileinfo] appears again (first at line 9); its keys are added to the first"}},
         {},
         [](const DataSheet &sheet) { EXPECT_EQ(sheet.info("FileInfo", "FileVersion"), "2"); }},
        {"other keys are kept for the entry",
         kList2000 + kVar2000 + Lines({"StorageLocation=RAM", "Factor=0.1"}),
         {{0x2000, 0, {7}}},
         {},
         {},
         [](const DataSheet &sheet) {
             const SubObject &e = *sheet.entry(0x2000, 0);
             EXPECT_EQ(e.other_key("factor"), "0.1");
             EXPECT_EQ(e.other_key("StorageLocation"), "RAM");
             EXPECT_FALSE(e.other_key("DataType"));
         }},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.form + "\n" + c.text);
        const ReadResult r = read_text(c.text, "t.eds");
        ASSERT_TRUE(r.sheet) << r.error.text();
        const DataSheet &sheet = *r.sheet;
        for (const Holds &h : c.holds) {
            const SubObject *e = sheet.entry(h.index, h.sub);
            ASSERT_NE(e, nullptr) << std::hex << h.index << " sub " << int(h.sub);
            EXPECT_EQ(e->initial_bytes(1), h.bytes) << std::hex << h.index << " sub " << int(h.sub);
            if (h.type) {
                EXPECT_EQ(e->type->code, h.type);
            }
            if (!h.name.empty()) {
                EXPECT_EQ(e->name, h.name);
            }
        }
        for (uint16_t index : c.absent) EXPECT_EQ(sheet.object(index), nullptr) << std::hex << index;
        ExpectSaid(sheet.warnings(), c.warnings, true);
        ExpectSaid(r.warnings, c.warnings, true);
        if (c.check) c.check(sheet);
    }
}

struct RefusedCase {
    std::string form;
    std::string text;
    std::vector<Said> errors; // every error, in order
};

TEST(Forms, WhatHasNoReadingRefusesTheFileWithEveryError) {
    const RefusedCase cases[] = {
        {"several errors in one file",
         Lines({"[OptionalObjects]", "SupportedObjects=3", "1=0x2000", "2=0x2001", "3=0x2002", "[2000]",
                "ParameterName=A", "DataType=0x0099", "AccessType=rw", "this line is no key", "[2001]",
                "ParameterName=B", "DataType=5", "AccessType=rw", "DefaultValue=300", "LowLimit=x", "[2002]",
                "ParameterName=C", "DataType=5", "AccessType=maybe", "[2003]", "ParameterName=D", "DataType=7",
                "AccessType=ro", "DefaultValue=1"}),
         {{8, "DataType 0x0099 is not a basic data type"},
          {10, "neither a section header, a key=value line nor a comment: this line is no key"},
          {15, "DefaultValue: 300 does not fit UNSIGNED8 (0..255)"},
          {16, "LowLimit: a number or $NODEID expected"},
          {20, "AccessType maybe is not one of ro, wo, rw, rwr, rww, const"}}},
        {"no object at all", kList2000, {{0, "no object: no section describes one that can be read"}}},
        {"no data sheet", Lines({"[FileInfo]", "FileName=x.eds"}),
         {{0, "not a data sheet: no [MandatoryObjects], [OptionalObjects] or [ManufacturerObjects] section"}}},
        {"a key given twice with another value", kList2000 + kVar2000 + Lines({"AccessType=ro"}),
         {{9, "AccessType appears twice in [2000] (first at line 7) with another value"}}},
        {"sections given twice", kList2000 + kVar2000 + Lines({"[2000sub1]", "[2000]", "[OptionalObjects]"}),
         {{10, "[2000] appears again (first at line 4)"}, {11, "[OptionalObjects] appears again (first at line 1)"}}},
        {"a header that cannot be read", kList2000 + kVar2000 + Lines({"[2001", "ParameterName=B"}),
         {{9, "section header without ']': [2001 (its keys are skipped)"}}},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.form + "\n" + c.text);
        const ReadResult r = read_text(c.text, "t.eds");
        ASSERT_FALSE(r.sheet);
        ExpectSaid(r.errors, c.errors, false);
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.error.text(), r.errors.front().text());
    }
}

TEST(Forms, DiagnosticsStopAtTheirLimit) {
    std::string text = kList2000 + kVar2000;
    for (std::size_t i = 0; i < max_diagnostics + 5; ++i) text += "no key\n";
    const ReadResult r = read_text(text, "t.eds");
    ASSERT_FALSE(r.sheet);
    ASSERT_EQ(r.errors.size(), max_diagnostics + 1);
    EXPECT_EQ(r.errors.back().text(), "t.eds: 5 more errors not shown");
}

} // namespace
} // namespace eds::test

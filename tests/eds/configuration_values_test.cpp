// The values a configuration from a data sheet writes (the tool's configure
// and the network boot take them from here): which entries, in which order,
// with which bytes.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "eds/configuration_values.h"

namespace eds::test {
namespace {

TEST(ConfigurationValues, WritableEntriesWithAParameterValueThatDownloadDoesNotRefuse) {
    ReadResult read = read_text(
        "[OptionalObjects]\nSupportedObjects=5\n1=0x2000\n2=0x2001\n3=0x2002\n4=0x2003\n5=0x2004\n"
        // Written, $NODEID taken; the DefaultValue alone writes nothing.
        "[2000]\nParameterName=Id based\nDataType=7\nAccessType=rw\nDefaultValue=1\nParameterValue=$NODEID+0x180\n"
        "[2001]\nParameterName=Default only\nDataType=5\nAccessType=rw\nDefaultValue=3\n"
        // The object's ObjFlags bit 0 holds for all its entries.
        "[2002]\nParameterName=Kept\nObjectType=9\nSubNumber=2\nObjFlags=1\n"
        "[2002sub0]\nParameterName=Count\nDataType=5\nAccessType=ro\nDefaultValue=1\n"
        "[2002sub1]\nParameterName=Kept value\nDataType=5\nAccessType=rw\nParameterValue=9\n"
        // An entry's own flag; read-only and constant entries are not written.
        "[2003]\nParameterName=Mixed\nObjectType=9\nSubNumber=5\n"
        "[2003sub0]\nParameterName=Count\nDataType=5\nAccessType=ro\nDefaultValue=4\nParameterValue=4\n"
        "[2003sub1]\nParameterName=Refused\nDataType=5\nAccessType=rw\nParameterValue=1\nObjFlags=0x1\n"
        "[2003sub2]\nParameterName=Scan only\nDataType=5\nAccessType=rw\nParameterValue=2\nObjFlags=0x2\n"
        "[2003sub3]\nParameterName=Write only\nDataType=6\nAccessType=wo\nParameterValue=0x1234\n"
        "[2003sub4]\nParameterName=Constant\nDataType=5\nAccessType=const\nParameterValue=5\n"
        "[2004]\nParameterName=Last\nDataType=5\nAccessType=rww\nParameterValue=0x5A\n",
        "t.dcf");
    ASSERT_TRUE(read.sheet) << read.error.text();
    std::vector<std::tuple<uint16_t, uint8_t, std::vector<uint8_t>>> written;
    for (const ConfigurationValue &value : configuration_values(*read.sheet, 5))
        written.emplace_back(value.entry->index, value.entry->sub, value.bytes);
    const std::vector<std::tuple<uint16_t, uint8_t, std::vector<uint8_t>>> expected = {
        {0x2000, 0, {0x85, 0x01, 0, 0}},
        {0x2003, 2, {0x02}},
        {0x2003, 3, {0x34, 0x12}},
        {0x2004, 0, {0x5A}},
    };
    EXPECT_EQ(written, expected);
}

} // namespace
} // namespace eds::test

// The data sheets shipped with the project: they read without warnings, the
// I/O module's describes the simulation's default device, and the logger's
// has what its tests rely on.
#include "sheet_network.h"

namespace eds::test {
namespace {

DataSheet Shipped(const char *name) {
    ReadResult r = read_file(Datasheet(name));
    EXPECT_TRUE(r.sheet) << r.error.text();
    if (!r.sheet) return {};
    for (const Diagnostic &w : r.sheet->warnings()) ADD_FAILURE() << w.text();
    return std::move(*r.sheet);
}

TEST(Datasheets, LoggerHasEveryKindOfObject) {
    const DataSheet sheet = Shipped("zandrel_logger.eds");
    bool kinds[10] = {};
    int node_id_values = 0;
    for (const Object &o : sheet.objects()) {
        kinds[static_cast<int>(o.type)] = true;
        for (const SubObject &e : o.subs)
            if (e.default_value && e.default_value->uses_node_id()) ++node_id_values;
    }
    EXPECT_TRUE(kinds[int(ObjectType::var)] && kinds[int(ObjectType::array)] && kinds[int(ObjectType::record)] &&
                kinds[int(ObjectType::domain)]);
    EXPECT_GE(node_id_values, 5);
    EXPECT_EQ(sheet.object(0x2100)->compact_sub_obj, 4);
    // 29-bit PDO identifiers: bit 29 of the COB-ID.
    EXPECT_EQ(sheet.entry(0x1400, 1)->initial_bytes(3), (std::vector<uint8_t>{0x03, 0x02, 0x10, 0x20}));
    EXPECT_EQ(sheet.entry(0x1800, 1)->initial_bytes(3), (std::vector<uint8_t>{0x83, 0x01, 0x10, 0x20}));
    EXPECT_TRUE(sheet.dummy_usage(5));
}

class DefaultDevice : public SheetNetwork {};

TEST_F(DefaultDevice, IoModuleSheetDescribesTheDefaultDevice) {
    const DataSheet sheet = Shipped("zandrel_io401.eds");
    const uint32_t from_sheet = Simulate(Datasheet("zandrel_io401.eds"), 6);
    const uint8_t other_bus = ZSim_PortBus(1, 1);
    const uint32_t default_device = ZSim_AddDevice(other_bus, 6, nullptr);
    ASSERT_NE(default_device, 0u);
    for (const Object &o : sheet.objects()) {
        for (const SubObject &e : o.subs) {
            SCOPED_TRACE(o.name + " / " + e.name);
            uint8_t a[64], b[64];
            uint32_t size_a = 0, size_b = 0;
            ASSERT_EQ(ZSim_DeviceReadObject(from_sheet, e.index, e.sub, a, sizeof a, &size_a), 0u);
            if (e.index == 0x2000) {
                EXPECT_EQ(size_a, 0u) << "the sheet's domain starts empty";
                continue;
            }
            ASSERT_EQ(ZSim_DeviceReadObject(default_device, e.index, e.sub, b, sizeof b, &size_b), 0u);
            EXPECT_EQ(std::vector<uint8_t>(a, a + size_a), std::vector<uint8_t>(b, b + size_b));
        }
    }
    // The default device has no entry the sheet leaves out of these objects.
    uint8_t byte;
    uint32_t size;
    EXPECT_EQ(ZSim_DeviceReadObject(default_device, 0x1003, 9, &byte, 1, &size), 0x06090011u);
    EXPECT_EQ(ZSim_DeviceReadObject(default_device, 0x1404, 1, &byte, 1, &size), 0x06020000u);
    EXPECT_EQ(ZSim_DeviceReadObject(default_device, 0x6000, 3, &byte, 1, &size), 0x06090011u);
}

} // namespace
} // namespace eds::test

// The master against simulated CANopen slaves: discovery finds what the
// devices hold, removal undoes it, and transfers reach the devices' objects.
#include <string>

#include "master/runtime/port.h"
#include "device_stack.h"
#include "sim_fixture.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {
namespace {

class DeviceNetwork : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa, 500);
    }
    uint32_t AddDevice(uint8_t id, void (*adjust)(ZSimDeviceOptions &) = nullptr) {
        ZSimDeviceOptions options = SuiteDeviceOptions();
        options.flags |= ZSIM_DEVICE_SILENT_BOOT;
        if (adjust) adjust(options);
        return ZSim_AddDevice(ZSim_PortBus(0, 1), id, &options);
    }
    static Port &Master() { return PortOf({0, 1}); }
    const RegistryEntry *Entry(uint32_t cob_id) {
        std::lock_guard lock(Master().lists_mutex());
        return Master().registry().find(cob_id);
    }
};

TEST_F(DeviceNetwork, DiscoveryFindsWhatTheDeviceHolds) {
    const uint32_t device = AddDevice(4);
    const uint32_t not_valid = 0x80000084;
    ASSERT_EQ(ZSim_DeviceWriteObject(device, 0x1014, 0, &not_valid, 4), 0u);
    ASSERT_EQ(DOV_AddNode(pa.data(), 4), DOV_OK);

    NodeRecord &node = *Master().nodes().find(4);
    EXPECT_EQ(node.NodeState.load(), kNmtPreOperational);
    EXPECT_EQ(node.SyncCobId, 0x80u);
    EXPECT_EQ(node.EmcyCobId, 0u);  // EMCY marked not valid
    EXPECT_EQ(Entry(0x84), nullptr);
    EXPECT_EQ(node.RxPdoCount, 4);
    EXPECT_EQ(node.TxPdoCount, 4);
    ASSERT_EQ(node.RxPdoList.size(), 5u);
    ASSERT_EQ(node.TxPdoList.size(), 5u);
    struct Expected {
        uint32_t cob_id;
        uint32_t valid;
        uint8_t total_length;
    };
    const Expected rx[] = {{0x204, 1, 2}, {0x304, 1, 8}, {0x404, 0, 0}, {0x504, 0, 0}};
    const Expected tx[] = {{0x184, 1, 2}, {0x284, 1, 8}, {0x384, 0, 0}, {0x484, 0, 0}};
    auto check = [&](PdoList &list, const Expected *expected, uint16_t kind_base) {
        int p = 0;
        for (auto pdo = std::next(list.begin()); pdo != list.end(); ++pdo, ++p) {
            SCOPED_TRACE(p);
            EXPECT_EQ(pdo->CobId, expected[p].cob_id);
            EXPECT_EQ(pdo->Valid, expected[p].valid);
            EXPECT_EQ(pdo->TotalLength(), expected[p].total_length);
            EXPECT_EQ(pdo->PdoNumber(), p);
            const RegistryEntry *entry = Entry(expected[p].cob_id);
            if (expected[p].valid) {
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->Kind, kind_base + p);
            } else {
                EXPECT_EQ(entry, nullptr);
            }
        }
    };
    check(node.RxPdoList, rx, kKindRxPdo);
    check(node.TxPdoList, tx, kKindTxPdo);
    const PdoRecord &digital_outputs = *std::next(node.RxPdoList.begin());
    EXPECT_EQ(digital_outputs.MapCount(), 2);
    EXPECT_EQ(digital_outputs.MapIndex[1], 0x6200);
    EXPECT_EQ(digital_outputs.MapSubIndex[2], 2);

    // Removal undoes every registration of the node.
    ASSERT_EQ(DOV_RemoveNode(pa.data(), 4), DOV_OK);
    std::lock_guard lock(Master().lists_mutex());
    EXPECT_EQ(Master().registry().entries().size(), 1u);
}

TEST_F(DeviceNetwork, SharedSyncAndTimeAreCountedUses) {
    AddDevice(2);
    AddDevice(3);
    // Both devices hold SYNC 0x80 and TIME 0x100: one entry each, two users.
    ASSERT_EQ(DOV_AddNode(pa.data(), 2), DOV_OK);
    ASSERT_EQ(DOV_AddNode(pa.data(), 3), DOV_OK);
    ASSERT_NE(Entry(0x80), nullptr);
    ASSERT_NE(Entry(0x100), nullptr);
    EXPECT_EQ(Entry(0x80)->OwnerOrCount, 2);
    EXPECT_EQ(Entry(0x100)->OwnerOrCount, 2);
    EXPECT_EQ(Master().nodes().find(3)->RxPdoList.size(), 5u);  // its PDOs were scanned
    EXPECT_EQ(DOV_RemoveNode(pa.data(), 2), DOV_OK);
    EXPECT_EQ(Entry(0x80)->OwnerOrCount, 1);
    EXPECT_EQ(Entry(0x100)->OwnerOrCount, 1);
    EXPECT_EQ(DOV_RemoveNode(pa.data(), 3), DOV_OK);
    EXPECT_EQ(Entry(0x100), nullptr);
}

TEST_F(DeviceNetwork, SegmentedTransfersMoveWholeObjects) {
    const uint32_t device = AddDevice(6, [](ZSimDeviceOptions &o) { o.flags |= ZSIM_DEVICE_NO_TIME_OBJECT; });
    ASSERT_EQ(DOV_AddNode(pa.data(), 6), DOV_OK);

    std::string text(100, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 26);
    DOV_Msg response{};
    ASSERT_EQ(DOV_SDOWriteData(pa.data(), 6, 0x2000, 0, static_cast<uint32_t>(text.size()), &response, nullptr, 0),
              DOV_SEG_DOWNLOAD_OPEN);
    uint16_t code = DOV_SEG_DOWNLOAD_OPEN;
    for (size_t offset = 0; code == DOV_SEG_DOWNLOAD_OPEN; offset += 7) {
        code = DOV_SDOWriteSegment(pa.data(), 6, &response, reinterpret_cast<const uint8_t *>(text.data()) + offset);
        ASSERT_NE(response.Data[0], 0x80) << "abort at " << offset;
    }
    ASSERT_EQ(code, DOV_OK);
    char stored[128] = {};
    uint32_t stored_size = 0;
    ASSERT_EQ(ZSim_DeviceReadObject(device, 0x2000, 0, stored, sizeof stored, &stored_size), 0u);
    EXPECT_EQ(std::string(stored, stored_size), text);

    uint32_t size = 0;
    ASSERT_EQ(DOV_SDOReadData(pa.data(), 6, 0x2000, 0, &response, &size, 0), DOV_SEG_UPLOAD_OPEN);
    EXPECT_EQ(size, text.size());
    std::string read;
    while ((code = DOV_SDOReadSegment(pa.data(), 6, &response)) == DOV_SEG_UPLOAD_OPEN)
        read.append(reinterpret_cast<const char *>(response.Data + 1), 7);
    ASSERT_EQ(code, DOV_OK);
    read.append(reinterpret_cast<const char *>(response.Data + 1), 7 - ((response.Data[0] >> 1) & 7));
    EXPECT_EQ(read, text);

    // Aborts come back with the device's code.
    ASSERT_EQ(DOV_SDOReadData(pa.data(), 6, 0x6000, 9, &response, &size, 0), DOV_OK);
    EXPECT_EQ(response.Data[0], 0x80);
    EXPECT_EQ(response.Data[4] | response.Data[5] << 8 | response.Data[6] << 16 | response.Data[7] << 24,
              0x06090011);
}

} // namespace
} // namespace tarnvik::test

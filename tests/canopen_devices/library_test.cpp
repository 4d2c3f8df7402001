// The master library against devices it did not grow up with: node-canopen
// devices (tests/canopen_devices/devices.js) on one SLCAN line behind the
// driver's real SLCAN back end. Run through device_bus.py, which starts the
// devices and names the line in ZANDREL_PORTS; skipped otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tarnvik/tarnvik.h>
#include <zandrel/zandrel.h>

namespace {

constexpr uint8_t kA = 5, kB = 6;  // the devices device_bus.py is started with
constexpr uint16_t kSdoTimeoutMs = 1000;
constexpr uint32_t kControlId = 0x1FFFFF00;
enum Control : uint8_t { kEmcy = 1, kHeartbeat = 2, kReboot = 3, kInput = 4, kConnect = 5 };

uint32_t Le32(const uint8_t *bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed);
    return bytes;
}

// Polls `condition` (the line offers the test no event) for up to `seconds`.
template <typename Condition>
bool Eventually(Condition &&condition, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class CanopenDevices : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TARNVIK_TEST_CANOPEN_NODES"))
            GTEST_SKIP() << "needs the node-canopen devices: run through tests/canopen_devices/device_bus.py";
        ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
        ASSERT_EQ(DOV_InitPort(0, 1, pa), DOV_OK);
        uint8_t config[DOV_CONFIG_SIZE] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
        ASSERT_EQ(DOV_InitMaster(pa, config, kSdoTimeoutMs), DOV_OK);
        for (uint8_t id : {kA, kB}) {
            Steer(kConnect, id, 1);
            Steer(kHeartbeat, id, 100);
        }
    }
    void TearDown() override {
        if (!std::getenv("TARNVIK_TEST_CANOPEN_NODES")) return;
        // Every device back in pre-operational with its PDOs as they came.
        for (uint8_t id : {kA, kB}) Steer(kReboot, id);
        EXPECT_EQ(DOV_ShutdownMaster(pa), DOV_OK);
        EXPECT_EQ(DOV_CloseBoard(0), DOV_OK);
    }

    // A control frame for the device `node` (see devices.js).
    void Steer(Control command, uint8_t node, uint16_t argument = 0) {
        SteerBytes(command, node, uint8_t(argument), uint8_t(argument >> 8));
    }
    void SteerBytes(Control command, uint8_t node, uint8_t a, uint8_t b) {
        DOV_Msg frame{};
        frame.Format = 1;
        frame.CobId = kControlId;
        frame.Dlc = 4;
        frame.Data[0] = command;
        frame.Data[1] = node;
        frame.Data[2] = a;
        frame.Data[3] = b;
        ASSERT_EQ(CAN_SendMsg(0, 1, &frame), ZANDREL_OK);
    }

    void AddBoth() {
        for (uint8_t id : {kA, kB}) ASSERT_EQ(DOV_AddNode(pa, id), DOV_OK) << "node " << int(id);
    }

    // A whole upload: expedited, segmented or (block) block transfer.
    uint16_t Upload(uint8_t node, uint16_t index, uint8_t sub, std::vector<uint8_t> &data, bool block,
                    DOV_Msg &last) {
        uint32_t size = 0;
        uint16_t code = DOV_SDOReadData(pa, node, index, sub, &last, &size, block ? 1 : 0);
        data.clear();
        if (code == DOV_OK) {
            if (last.Data[0] != 0x80) data.assign(last.Data + 4, last.Data + 4 + size);
            return code;
        }
        if (code == DOV_SEG_UPLOAD_OPEN) {
            // The announced size cuts the data (node-canopen flags the
            // segment with the last data bytes as not last, see README).
            const uint32_t total = size;
            while (code == DOV_SEG_UPLOAD_OPEN) {
                code = DOV_SDOReadSegment(pa, node, &last);
                if (last.Data[0] == 0x80) return code;
                const unsigned unused = (code == DOV_OK) ? (last.Data[0] >> 1) & 7 : 0;
                data.insert(data.end(), last.Data + 1, last.Data + 8 - unused);
            }
            if (data.size() > total) data.resize(total);
            return code;
        }
        if (code != DOV_BLOCK_UPLOAD_OPEN) return code;
        std::vector<uint8_t> buffer(889);
        const uint32_t total = size;
        while ((code = DOV_SDOReadBlock(pa, node, buffer.data())) == DOV_BLOCK_UPLOAD_OPEN)
            data.insert(data.end(), buffer.begin(), buffer.begin() + std::min<size_t>(889, total - data.size()));
        if (code == DOV_OK && data.empty()) data.assign(buffer.begin(), buffer.begin() + total);
        if (code == DOV_ERR_BLOCK_UPLOAD) std::memcpy(&last, buffer.data(), sizeof last);
        return code;
    }

    // A whole download: expedited up to 4 bytes, else segmented or (block) block.
    uint16_t Download(uint8_t node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data, bool block,
                      DOV_Msg &last) {
        uint16_t code = DOV_SDOWriteData(pa, node, index, sub, uint32_t(data.size()), &last, data.data(), block);
        size_t offset = 0;
        while (code == DOV_SEG_DOWNLOAD_OPEN && last.Data[0] != 0x80) {
            code = DOV_SDOWriteSegment(pa, node, &last, data.data() + offset);
            offset += 7;
        }
        while (code == DOV_BLOCK_DOWNLOAD_OPEN || code == DOV_ERR_BLOCK_ACK_SEQ) {
            uint8_t acknowledged = 0;
            code = DOV_SDOWriteBlock(pa, node, &acknowledged, data.data() + offset);
            offset += acknowledged * 7u;
        }
        return code;
    }

    uint32_t ReadU32(uint8_t node, uint16_t index, uint8_t sub) {
        DOV_Msg response{};
        uint32_t size = 0;
        EXPECT_EQ(DOV_SDOReadData(pa, node, index, sub, &response, &size, 0), DOV_OK);
        EXPECT_NE(response.Data[0], 0x80) << std::hex << "abort " << Le32(response.Data + 4);
        return Le32(response.Data + 4) & (size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1);
    }

    // The next frame of the PDO queue with `cob_id` within 5 s.
    bool AwaitPdo(uint32_t cob_id, DOV_Msg &frame) {
        return Eventually([&] {
            while (DOV_ResponsePDO(pa, &frame) == DOV_OK)
                if (frame.CobId == cob_id) return true;
            return false;
        }, 5);
    }
    // The next emergency record on `cob_id` whose D3 and D4 are `byte3` and
    // `byte4` within 5 s (others are passed over).
    bool AwaitEmergency(uint32_t cob_id, uint8_t byte3, uint8_t byte4, DOV_Msg &record) {
        return Eventually([&] {
            while (DOV_ReadEMCY(pa, &record) == DOV_OK)
                if (record.CobId == cob_id && record.Data[3] == byte3 && record.Data[4] == byte4) return true;
            return false;
        }, 5);
    }

    uint8_t pa[2] = {};
};

TEST_F(CanopenDevices, DiscoveryProvesNodesWithoutGuardingAndCountsSharedIdentifiers) {
    // node-canopen answers no guarding request: its heartbeat or the device
    // type upload proves it.
    AddBoth();
    uint8_t state = 0;
    ASSERT_EQ(DOV_NMTGetState(pa, kA, &state), DOV_OK);  // its heartbeat answers
    EXPECT_EQ(state, 0x7F);
    // Both share SYNC 0x80 and TIME 0x100: neither refused the other.
    EXPECT_EQ(DOV_RemoveNode(pa, kB), DOV_OK);
    EXPECT_EQ(DOV_AddNode(pa, kB), DOV_OK);
    // Their EMCY identifiers and TPDO1 frames are filed.
    Steer(kEmcy, kB, 0x1234);
    DOV_Msg record{};
    ASSERT_TRUE(AwaitEmergency(0x80u + kB, 0, 0, record)) << "no EMCY from node 6";
    EXPECT_EQ(record.Data[0], 0x34);
    EXPECT_EQ(record.Data[1], 0x12);
}

TEST_F(CanopenDevices, SdoTransfersOfEveryKindBothWays) {
    AddBoth();
    EXPECT_EQ(ReadU32(kA, 0x1018, 1), 0x4E43u);
    EXPECT_EQ(ReadU32(kB, 0x1018, 4), 0x100u + kB);
    DOV_Msg last{};
    std::vector<uint8_t> data;
    ASSERT_EQ(Upload(kA, 0x1008, 0, data, false, last), DOV_OK);
    EXPECT_EQ(std::string(data.begin(), data.end()), "node-canopen device 5");

    for (const auto &[size, block] : {std::pair<size_t, bool>{2, false}, {100, false}, {100, true}, {4096, true},
                                       {890, true}, {889, false}}) {
        SCOPED_TRACE(testing::Message() << size << (block ? " block" : " segmented"));
        const std::vector<uint8_t> written = Pattern(size, uint8_t(size));
        ASSERT_EQ(Download(kB, 0x2000, 0, written, block, last), DOV_OK);
        EXPECT_NE(last.Data[0], 0x80) << std::hex << "abort " << Le32(last.Data + 4);
        std::vector<uint8_t> read;
        ASSERT_EQ(Upload(kB, 0x2000, 0, read, block, last), DOV_OK);
        EXPECT_EQ(read, written);
    }

    // The node's aborts reach the caller with their codes.
    ASSERT_EQ(Upload(kA, 0x3000, 0, data, false, last), DOV_OK);
    EXPECT_EQ(last.Data[0], 0x80);
    EXPECT_EQ(Le32(last.Data + 4), 0x06020000u);
    ASSERT_EQ(Download(kA, 0x1000, 0, {1, 2, 3, 4}, false, last), DOV_OK);
    EXPECT_EQ(last.Data[0], 0x80);
    EXPECT_EQ(Le32(last.Data + 4), 0x06010002u);  // read only
    uint32_t size = 0;
    ASSERT_EQ(DOV_SDOReadData(pa, kA, 0x3000, 0, &last, &size, 1), DOV_OK);  // a block upload of nothing
    EXPECT_EQ(last.Data[0], 0x80);
}

TEST_F(CanopenDevices, NmtCommandsAndTheHeartbeatConsumer) {
    AddBoth();
    ASSERT_EQ(DOV_NMTHeartbeat(pa, kA, 100, 350), DOV_OK);
    ASSERT_EQ(DOV_NMTChangeState(pa, kA, 0x01), DOV_OK);
    uint8_t state = 0;
    EXPECT_TRUE(Eventually([&] { return DOV_NMTGetState(pa, kA, &state) == DOV_OK && state == 5; }));
    ASSERT_EQ(DOV_NMTChangeState(pa, kA, 0x02), DOV_OK);
    EXPECT_TRUE(Eventually([&] { return DOV_NMTGetState(pa, kA, &state) == DOV_OK && state == 4; }));
    ASSERT_EQ(DOV_NMTChangeState(pa, kA, 0x80), DOV_OK);

    // Loss: the device falls silent; a record with event 1 comes once.
    Steer(kConnect, kA, 0);
    DOV_Msg record{};
    ASSERT_TRUE(AwaitEmergency(0x80u + kA, kA, 0x01, record)) << "no heartbeat loss reported";
    Steer(kConnect, kA, 1);
    // A reboot: its boot-up after another state.
    EXPECT_TRUE(Eventually([&] { return DOV_NMTGetState(pa, kA, &state) == DOV_OK && state == 0x7F; }));
    Steer(kReboot, kA);
    ASSERT_TRUE(AwaitEmergency(0x80u + kA, kA, 0x02, record)) << "no reboot reported";
}

TEST_F(CanopenDevices, PdosInstalledMappedRemappedAndExchangedBothWays) {
    AddBoth();
    // TPDO2 of node 5 (not valid, empty): mapped and installed in the CiA 301
    // order, then sent on a change of its object.
    const uint8_t input2[4] = {0x08, 0x00, 0x02, 0x21};  // 0x2102, 8 bits
    ASSERT_EQ(DOV_MappingPDO(pa, kA, 1, 0x285, 1, input2), DOV_OK);
    ASSERT_EQ(DOV_InstallPDO(pa, kA, 1, 0x285, 254, 0, 0, 1), DOV_OK);
    EXPECT_EQ(ReadU32(kA, 0x1801, 1) & 0x800007FFu, 0x285u);
    EXPECT_EQ(ReadU32(kA, 0x1A01, 0), 1u);
    ASSERT_EQ(DOV_NMTChangeState(pa, kA, 0x01), DOV_OK);
    SteerBytes(kInput, kA, 2, 0x5A);
    DOV_Msg frame{};
    ASSERT_TRUE(AwaitPdo(0x285, frame)) << "TPDO2 not seen";
    EXPECT_EQ(frame.Dlc, 1);
    EXPECT_EQ(frame.Data[0], 0x5A);

    // Remapping the valid TPDO1 to input 2 as well: made not valid around the
    // change, valid again after it.
    ASSERT_EQ(DOV_MappingPDO(pa, kA, 1, 0x185, 1, input2), DOV_OK);
    EXPECT_EQ(ReadU32(kA, 0x1800, 1), 0x185u);
    EXPECT_EQ(ReadU32(kA, 0x1A00, 1), 0x21020008u);
    SteerBytes(kInput, kA, 2, 0x66);
    ASSERT_TRUE(AwaitPdo(0x185, frame)) << "remapped TPDO1 not seen";
    EXPECT_EQ(frame.Data[0], 0x66);

    // The master's receive PDO 0x206 drives node 6's output 1 (0x2201).
    ASSERT_EQ(DOV_NMTChangeState(pa, kB, 0x01), DOV_OK);
    const uint8_t byte = 0xA7;
    ASSERT_EQ(DOV_WritePDO(pa, 0x206, &byte, 0, 1), DOV_OK);
    EXPECT_TRUE(Eventually([&] { return ReadU32(kB, 0x2201, 0) == 0xA7; }));

    // Synchronous: TPDO1 of node 6 at every SYNC.
    ASSERT_EQ(DOV_InstallPDO(pa, kB, 1, 0x186, 1, 0, 0, 1), DOV_OK);
    ASSERT_EQ(DOV_SendSYNC(pa, 0x80, 10), DOV_OK);
    ASSERT_TRUE(AwaitPdo(0x186, frame)) << "synchronous TPDO not seen";
    ASSERT_EQ(DOV_SendSYNC(pa, 0x80, 0), DOV_OK);

    // Removal: not valid on the node, mapping cleared, frames no longer taken.
    ASSERT_EQ(DOV_RemovePDO(pa, kA, 0x285), DOV_OK);
    EXPECT_EQ(ReadU32(kA, 0x1801, 1) & 0x80000000u, 0x80000000u);
    EXPECT_EQ(ReadU32(kA, 0x1A01, 0), 0u);
}

// node-canopen's LSS slave: switch state selective and the inquiries by its
// identity, its refusals with their error codes, and Fastscan finding the
// lower of the two addresses (node-canopen's slaves take part in Fastscan
// whatever their node id).
TEST_F(CanopenDevices, LayerSettingServicesOfNodeCanopensSlaves) {
    // Silence means "no" in Fastscan: long enough for the line and the devices.
    ASSERT_EQ(DOV_LSSSetTimeouts(pa, 0, 200), DOV_OK);
    // node-canopen's slave enters configuration state on its address but
    // leaves out the answer CiA 305 gives switch state selective (0x44).
    ASSERT_EQ(DOV_LSSSwitchSelective(pa, 0x4E43, 0x3101, 1, 0x100 + kB), DOV_ERR_TIMEOUT);
    // It answers the inquiries with the value's low byte alone (CiA 305: all
    // 32 bits in bytes 1..4), the rest of the frame 0.
    uint32_t value = 0;
    ASSERT_EQ(DOV_LSSInquire(pa, DOV_LSS_SERIAL, &value), DOV_OK);
    EXPECT_EQ(value, (0x100u + kB) & 0xFF);
    ASSERT_EQ(DOV_LSSInquire(pa, DOV_LSS_VENDOR_ID, &value), DOV_OK);
    EXPECT_EQ(value, 0x4E43u & 0xFF);
    uint8_t error = 0xAA, specific = 0xAA;
    EXPECT_EQ(DOV_LSSConfigureNodeID(pa, kB, &error, &specific), DOV_OK);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(DOV_LSSConfigureBitTiming(pa, 0, DOV_LSS_BIT_TIMING_500K, &error, &specific), DOV_LSS_REFUSED);
    EXPECT_EQ(error, 1);  // bit timing not supported
    EXPECT_EQ(DOV_LSSStoreConfiguration(pa, &error, &specific), DOV_LSS_REFUSED);
    EXPECT_EQ(error, 1);  // storing not supported
    ASSERT_EQ(DOV_LSSSwitchGlobal(pa, 0), DOV_OK);
    EXPECT_EQ(DOV_LSSSwitchSelective(pa, 0x4E43, 0x3101, 1, 0x999), DOV_ERR_TIMEOUT);
    EXPECT_EQ(DOV_LSSInquire(pa, DOV_LSS_SERIAL, &value), DOV_ERR_TIMEOUT);  // nobody is selected

    uint32_t found[4] = {};
    ASSERT_EQ(DOV_LSSFastscan(pa, nullptr, 0, found), DOV_OK);
    EXPECT_EQ(found[0], 0x4E43u);
    EXPECT_EQ(found[1], 0x3101u);
    EXPECT_EQ(found[2], 1u);
    EXPECT_EQ(found[3], 0x100u + kA);
    ASSERT_EQ(DOV_LSSInquire(pa, DOV_LSS_SERIAL, &value), DOV_OK);  // it alone is in configuration state
    EXPECT_EQ(value, (0x100u + kA) & 0xFF);
    ASSERT_EQ(DOV_LSSSwitchGlobal(pa, 0), DOV_OK);
}

// The network boot of both devices: identity checked, configured (TPDO 1
// changed in the CiA 301 order), started and watched by heartbeat; one that
// restarts and one that drops off the line and comes back are booted again.
class CanopenBoot : public CanopenDevices {
protected:
    void TearDown() override {
        if (std::getenv("TARNVIK_TEST_CANOPEN_NODES")) (void)DOV_BootStop(pa);
        CanopenDevices::TearDown();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    std::string Description() {
        path_ = std::filesystem::temp_directory_path() / ("tarnvik-canopen-boot-" + std::to_string(std::random_device{}()) + ".yml");
        std::ofstream(path_) << R"(
defaults:
  mandatory: true
  vendor_id: 0x4E43
  product_code: 0x3101
  sdo:
    - {index: 0x2201, value: 0x5A, type: UNSIGNED8}
    - {index: 0x1800, sub_index: 2, value: 255, type: UNSIGNED8}
  heartbeat_producer: 100
  heartbeat_consumer: 1000
nodes:
  a: {node_id: 5}
  b: {node_id: 6}
)";
        return path_.string();
    }

    uint8_t StateOf(uint8_t node) {
        uint8_t state = 0;
        return DOV_BootNodeState(pa, node, &state, nullptr, 0) == DOV_OK ? state : 0xFF;
    }
    // The boot's events until the node is in `state` (60 s at most).
    bool AwaitState(uint8_t node, uint8_t state, std::vector<std::string> *texts = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (StateOf(node) != state) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            DOV_BootEvent event{};
            if (DOV_BootReadEvent(pa, 1000, &event) == DOV_OK && texts) texts->push_back(event.Text);
        }
        return true;
    }

    // Reads what events are queued, so that those that come next are new.
    void DropEvents() {
        DOV_BootEvent event{};
        while (DOV_BootReadEvent(pa, 0, &event) == DOV_OK) {
        }
    }
    // The boot's events until one tells that `node` went into `state` (60 s
    // at most). A state the node passes through (checking, on its way back to
    // operational) may be over before a look at the state sees it; its event
    // stays queued until read.
    bool AwaitEvent(uint8_t node, uint8_t state, std::vector<std::string> *texts = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            DOV_BootEvent event{};
            if (DOV_BootReadEvent(pa, 1000, &event) != DOV_OK) continue;
            if (texts) texts->push_back(event.Text);
            if (event.NodeID == node && event.State == state) return true;
        }
        return false;
    }

    std::filesystem::path path_;
};

TEST_F(CanopenBoot, BothDevicesBootedAndBootedAgainAfterARestartAndAReconnection) {
    for (uint8_t id : {kA, kB}) Steer(kHeartbeat, id, 0);  // silent until the boot asks for it
    ASSERT_EQ(DOV_BootStart(pa, Description().c_str(), 0), DOV_OK);
    ASSERT_TRUE(AwaitState(0, DOV_BOOT_DONE));
    for (uint8_t id : {kA, kB}) {
        EXPECT_EQ(StateOf(id), DOV_BOOT_NODE_OPERATIONAL) << int(id);
        EXPECT_EQ(ReadU32(id, 0x2201, 0), 0x5Au) << int(id);
        EXPECT_EQ(ReadU32(id, 0x1800, 2), 255u) << int(id);
        EXPECT_EQ(ReadU32(id, 0x1800, 1), 0x180u + id) << int(id);  // valid again
        uint8_t state = 0;
        EXPECT_TRUE(Eventually([&] { return DOV_NMTGetState(pa, id, &state) == DOV_OK && state == 5; })) << int(id);
    }

    std::vector<std::string> texts;
    DropEvents();
    Steer(kReboot, kA);
    ASSERT_TRUE(AwaitEvent(kA, DOV_BOOT_NODE_CHECKING, &texts));
    ASSERT_TRUE(AwaitEvent(kA, DOV_BOOT_NODE_OPERATIONAL, &texts));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "a: booted up again, checking it"), texts.end());

    Steer(kConnect, kB, 0);
    ASSERT_TRUE(AwaitState(kB, DOV_BOOT_NODE_LOST));
    Steer(kConnect, kB, 1);
    ASSERT_TRUE(AwaitState(kB, DOV_BOOT_NODE_OPERATIONAL));
    EXPECT_EQ(ReadU32(kB, 0x2201, 0), 0x5Au);
}

} // namespace

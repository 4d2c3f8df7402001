// Devices on the simulated buses through the driver: a port sends with
// CAN_SendMsg, the device's answer comes back through CAN_ReceiveMsg; the
// control interface of zandrel/sim_device.h with its codes.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tarnvik/tarnvik.h>
#include <zandrel/sim.h>
#include <zandrel/sim_device.h>
#include <zandrel/zandrel.h>

#include "scratch_dir.h"

namespace {

using namespace std::chrono_literals;

DOV_Msg Msg(uint32_t cob_id, std::initializer_list<uint8_t> data = {}, bool remote = false) {
    DOV_Msg msg{};
    msg.CobId = cob_id;
    msg.Rtr = remote ? 1 : 0;
    msg.Dlc = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), msg.Data);
    return msg;
}

std::vector<uint8_t> Bytes(const DOV_Msg &m) { return std::vector<uint8_t>(m.Data, m.Data + m.Dlc); }

class DeviceOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        ZSim_Reset();
        ASSERT_EQ(CAN_ActiveBoard(0), ZANDREL_OK);
        ASSERT_EQ(CAN_Init(0, 1), ZANDREL_OK);
        const uint8_t config[9] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8};
        ASSERT_EQ(CAN_Config(0, 1, config), ZANDREL_OK);
        bus = ZSim_PortBus(0, 1);
        ASSERT_NE(bus, 0);
    }
    void TearDown() override { ZSim_Reset(); }

    // The next frame the port receives, waiting up to `limit`.
    static std::optional<DOV_Msg> Receive(std::chrono::milliseconds limit = 1000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        DOV_Msg msg{};
        while (CAN_ReceiveMsg(0, 1, &msg) != ZANDREL_OK) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
        return msg;
    }
    static std::optional<DOV_Msg> Request(const DOV_Msg &msg, std::chrono::milliseconds limit = 1000ms) {
        EXPECT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
        return Receive(limit);
    }

    uint8_t bus = 0;
};

TEST_F(DeviceOnBus, BootsAndServesSdoThroughThePort) {
    const uint32_t dev = ZSim_AddDevice(bus, 5, nullptr);
    ASSERT_NE(dev, 0u);
    auto boot = Receive();
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->CobId, 0x705u);
    EXPECT_EQ(Bytes(*boot), std::vector<uint8_t>{0x00});
    EXPECT_EQ(ZSim_DeviceState(dev), 0x7F);

    auto reply = Request(Msg(0x605, {0x40, 0x00, 0x10, 0x00}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->CobId, 0x585u);
    EXPECT_EQ(reply->Format, 0);
    EXPECT_EQ(Bytes(*reply), (std::vector<uint8_t>{0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x0F, 0x00}));

    // Segmented upload of the device name.
    reply = Request(Msg(0x605, {0x40, 0x08, 0x10, 0x00}));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->Data[0], 0x41);
    std::string name;
    for (uint8_t toggle = 0; name.size() < reply->Data[4] || name.empty(); toggle ^= 0x10) {
        auto segment = Request(Msg(0x605, {uint8_t(0x60 | toggle), 0, 0, 0, 0, 0, 0, 0}));
        ASSERT_TRUE(segment);
        name.append(reinterpret_cast<const char *>(segment->Data + 1), 7 - ((segment->Data[0] >> 1) & 7));
        if (segment->Data[0] & 1) break;
    }
    EXPECT_EQ(name, "Zandrel simulated I/O device");

    // Guarding and NMT from the port.
    reply = Request(Msg(0x705, {}, true));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Bytes(*reply), std::vector<uint8_t>{0x7F});
    const DOV_Msg start = Msg(0x000, {0x01, 0x00});
    ASSERT_EQ(CAN_SendMsg(0, 1, &start), ZANDREL_OK);
    EXPECT_EQ(ZSim_DeviceState(dev), 0x05);
}

TEST_F(DeviceOnBus, ProcessImageAndPdos) {
    const uint32_t dev = ZSim_AddDevice(bus, 3, nullptr);
    ASSERT_TRUE(Receive());
    ASSERT_EQ(ZSim_DeviceSetState(dev, 0x05), 0u);

    // An input change sends TPDO 1 from the control thread.
    ASSERT_EQ(ZSim_DeviceSetInput8(dev, 1, 0x3C), 0u);
    auto tpdo = Receive();
    ASSERT_TRUE(tpdo);
    EXPECT_EQ(tpdo->CobId, 0x183u);
    EXPECT_EQ(Bytes(*tpdo), (std::vector<uint8_t>{0x3C, 0x00}));

    // RPDO 1 from the port sets the digital outputs; an SDO write the analogue ones.
    const DOV_Msg rpdo = Msg(0x203, {0xAA, 0x55});
    ASSERT_EQ(CAN_SendMsg(0, 1, &rpdo), ZANDREL_OK);
    uint8_t out8 = 0;
    EXPECT_EQ(ZSim_DeviceGetOutput8(dev, 2, &out8), 0u);
    EXPECT_EQ(out8, 0x55);
    auto reply = Request(Msg(0x603, {0x2B, 0x11, 0x64, 0x02, 0x34, 0x12, 0x00, 0x00}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Data[0], 0x60);
    int16_t out16 = 0;
    EXPECT_EQ(ZSim_DeviceGetOutput16(dev, 2, &out16), 0u);
    EXPECT_EQ(out16, 0x1234);

    ASSERT_EQ(ZSim_DeviceSetInput16(dev, 4, -2), 0u);
    tpdo = Receive();
    ASSERT_TRUE(tpdo);
    EXPECT_EQ(tpdo->CobId, 0x283u);
    EXPECT_EQ(Bytes(*tpdo), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xFE, 0xFF}));

    // Remote request from the port.
    reply = Request(Msg(0x183, {}, true));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Bytes(*reply), (std::vector<uint8_t>{0x3C, 0x00}));
}

TEST_F(DeviceOnBus, TimedBehavioursRunOnTheSimulationClock) {
    const uint32_t dev = ZSim_AddDevice(bus, 7, nullptr);
    ASSERT_TRUE(Receive());
    ASSERT_EQ(ZSim_DeviceSetReplyDelay(dev, 30, 0), 0u);
    const auto sent = std::chrono::steady_clock::now();
    const DOV_Msg request = Msg(0x607, {0x40, 0x00, 0x10, 0x00});
    ASSERT_EQ(CAN_SendMsg(0, 1, &request), ZANDREL_OK);
    auto reply = Receive(2000ms);
    ASSERT_TRUE(reply);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 25ms);
    EXPECT_EQ(reply->CobId, 0x587u);

    // Heartbeat every 10 ms.
    ASSERT_EQ(ZSim_DeviceSetReplyDelay(dev, 0, 0), 0u);
    const uint8_t period[2] = {10, 0};
    ASSERT_EQ(ZSim_DeviceWriteObject(dev, 0x1017, 0, period, 2), 0u);
    for (int i = 0; i < 3; ++i) {
        auto beat = Receive(2000ms);
        ASSERT_TRUE(beat);
        EXPECT_EQ(beat->CobId, 0x707u);
        EXPECT_EQ(Bytes(*beat), std::vector<uint8_t>{0x7F});
    }
}

TEST_F(DeviceOnBus, UnpluggedEmergencyAndRemoval) {
    const uint32_t dev = ZSim_AddDevice(bus, 2, nullptr);
    ASSERT_TRUE(Receive());
    ASSERT_EQ(ZSim_DeviceSetConnected(dev, 0), 0u);
    const DOV_Msg guard = Msg(0x702, {}, true);
    EXPECT_FALSE(Request(guard, 50ms)) << "unplugged";
    ASSERT_EQ(ZSim_DeviceSetConnected(dev, 1), 0u);
    EXPECT_TRUE(Request(guard));

    const uint8_t manufacturer[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(ZSim_DeviceSendEmcy(dev, 0x4210, 0x09, manufacturer), 0u);
    auto emcy = Receive();
    ASSERT_TRUE(emcy);
    EXPECT_EQ(emcy->CobId, 0x82u);
    EXPECT_EQ(Bytes(*emcy), (std::vector<uint8_t>{0x10, 0x42, 0x09, 1, 2, 3, 4, 5}));

    ASSERT_EQ(ZSim_RemoveDevice(dev), 0u);
    EXPECT_EQ(ZSim_RemoveDevice(dev), uint32_t{ZSIM_DEVICE_ERR_NO_DEVICE});
    EXPECT_EQ(ZSim_DeviceState(dev), 0xFF);
    EXPECT_FALSE(Request(guard, 50ms)) << "removed";

    const uint32_t again = ZSim_AddDevice(bus, 2, nullptr);
    ASSERT_NE(again, 0u);
    ZSim_Reset();
    EXPECT_EQ(ZSim_DeviceState(again), 0xFF) << "ZSim_Reset removes devices";
}

TEST_F(DeviceOnBus, ControlInterfaceCodes) {
    EXPECT_EQ(ZSim_AddDevice(bus, 0, nullptr), 0u);
    EXPECT_EQ(ZSim_AddDevice(bus, 128, nullptr), 0u);
    EXPECT_EQ(ZSim_AddDevice(0, 5, nullptr), 0u);
    EXPECT_EQ(ZSim_AddDevice(65, 5, nullptr), 0u);
    ZSimDeviceOptions options;
    ZSim_DeviceDefaultOptions(&options);
    options.receive_pdos = 513;
    EXPECT_EQ(ZSim_AddDevice(bus, 5, &options), 0u);
    ZSim_DeviceDefaultOptions(nullptr);

    ZSim_DeviceDefaultOptions(&options);
    options.flags = ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_NO_TIME_OBJECT;
    options.device_name = "short";
    options.receive_pdos = 1;
    const uint32_t dev = ZSim_AddDevice(bus, 5, &options);
    ASSERT_NE(dev, 0u);
    EXPECT_FALSE(Receive(20ms)) << "silent boot";

    uint8_t buffer[8] = {};
    uint32_t size = 0;
    EXPECT_EQ(ZSim_DeviceReadObject(dev, 0x1008, 0, buffer, sizeof buffer, &size), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), size), "short");
    EXPECT_EQ(ZSim_DeviceReadObject(dev, 0x1012, 0, buffer, sizeof buffer, &size), 0x06020000u);
    EXPECT_EQ(ZSim_DeviceReadObject(dev, 0x1401, 1, buffer, sizeof buffer, &size), 0x06020000u);
    EXPECT_EQ(ZSim_DeviceReadObject(dev, 0x1018, 7, buffer, sizeof buffer, &size), 0x06090011u);
    EXPECT_EQ(ZSim_DeviceReadObject(dev, 0x2000, 0, buffer, sizeof buffer, &size), uint32_t{ZSIM_DEVICE_ERR_BUFFER});
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(ZSim_DeviceReadObject(dev, 0x1000, 0, nullptr, 4, &size), uint32_t{ZSIM_DEVICE_ERR_NULL});
    EXPECT_EQ(ZSim_DeviceReadObject(dev, 0x1000, 0, buffer, 4, nullptr), uint32_t{ZSIM_DEVICE_ERR_NULL});
    EXPECT_EQ(ZSim_DeviceReadObject(dev + 100, 0x1000, 0, buffer, 4, &size), uint32_t{ZSIM_DEVICE_ERR_NO_DEVICE});

    // Writes bypass access rights but not sizes.
    const uint8_t type[4] = {1, 2, 3, 4};
    EXPECT_EQ(ZSim_DeviceWriteObject(dev, 0x1000, 0, type, 4), 0u);
    EXPECT_EQ(ZSim_DeviceWriteObject(dev, 0x1000, 0, type, 2), 0x06070010u);
    EXPECT_EQ(ZSim_DeviceWriteObject(dev, 0x1008, 0, nullptr, 3), uint32_t{ZSIM_DEVICE_ERR_NULL});
    EXPECT_EQ(ZSim_DeviceWriteObject(dev, 0x1008, 0, nullptr, 0), 0u);
    EXPECT_EQ(ZSim_DeviceReadObject(dev, 0x1008, 0, nullptr, 0, &size), 0u);
    EXPECT_EQ(size, 0u);

    // Defined and removed entries.
    const uint8_t value[2] = {0x34, 0x12};
    EXPECT_EQ(ZSim_DeviceDefineObject(dev, 0x2100, 1, 0x06, ZSIM_ACCESS_RW, ZSIM_OBJECT_MAPPABLE, value, 2, 0), 0u);
    EXPECT_EQ(ZSim_DeviceDefineObject(dev, 0x2100, 2, 0x99, ZSIM_ACCESS_RW, 0, value, 2, 0),
              uint32_t{ZSIM_DEVICE_ERR_ARGUMENT});
    EXPECT_EQ(ZSim_DeviceDefineObject(dev, 0x2100, 2, 0x06, 7, 0, value, 2, 0), uint32_t{ZSIM_DEVICE_ERR_ARGUMENT});
    EXPECT_EQ(ZSim_DeviceDefineObject(dev, 0x2100, 2, 0x06, ZSIM_ACCESS_RW, 0, nullptr, 2, 0),
              uint32_t{ZSIM_DEVICE_ERR_NULL});
    auto reply = Request(Msg(0x605, {0x40, 0x00, 0x21, 0x01}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Bytes(*reply), (std::vector<uint8_t>{0x4B, 0x00, 0x21, 0x01, 0x34, 0x12, 0, 0}));
    EXPECT_EQ(ZSim_DeviceRemoveObject(dev, 0x2100, 2), 0x06090011u);
    EXPECT_EQ(ZSim_DeviceRemoveObject(dev, 0x2100, 0x101), uint32_t{ZSIM_DEVICE_ERR_ARGUMENT});
    EXPECT_EQ(ZSim_DeviceRemoveObject(dev, 0x2100, ZSIM_WHOLE_OBJECT), 0u);
    EXPECT_EQ(ZSim_DeviceRemoveObject(dev, 0x2100, ZSIM_WHOLE_OBJECT), 0x06020000u);

    // Misbehaviour parameters and scripts.
    ZSimMisbehaviour m{};
    m.flags = ZSIM_MISBEHAVE_BLOCK_SMALL_SIZE;
    EXPECT_EQ(ZSim_DeviceSetMisbehaviour(dev, &m), uint32_t{ZSIM_DEVICE_ERR_ARGUMENT});
    m.block_size = 8;
    EXPECT_EQ(ZSim_DeviceSetMisbehaviour(dev, &m), 0u);
    reply = Request(Msg(0x605, {0xC2, 0x00, 0x20, 0x00, 16, 0, 0, 0}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Bytes(*reply), (std::vector<uint8_t>{0xA0, 0x00, 0x20, 0x00, 8, 0, 0, 0}));
    EXPECT_EQ(ZSim_DeviceSetMisbehaviour(dev, nullptr), 0u);
    const DOV_Msg client_abort = Msg(0x605, {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x08});
    ASSERT_EQ(CAN_SendMsg(0, 1, &client_abort), ZANDREL_OK);

    ZSimSdoReply odd{};
    odd.kind = ZSIM_SDO_REPLY_FRAME;
    odd.dlc = 8;
    const uint8_t bytes[8] = {0x4F, 0x00, 0x60, 0x01, 0x12, 0x34, 0x56, 0x78};
    std::memcpy(odd.data, bytes, 8);
    EXPECT_EQ(ZSim_DeviceScriptSdo(dev, 0x6000, 1, 1, &odd), 0u);
    EXPECT_EQ(ZSim_DeviceScriptSdo(dev, 0x10001, 1, 1, &odd), uint32_t{ZSIM_DEVICE_ERR_ARGUMENT});
    EXPECT_EQ(ZSim_DeviceScriptSdo(dev, 0x6000, 1, 1, nullptr), uint32_t{ZSIM_DEVICE_ERR_NULL});
    reply = Request(Msg(0x605, {0x40, 0x00, 0x60, 0x01}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Bytes(*reply), std::vector<uint8_t>(bytes, bytes + 8));
    EXPECT_EQ(ZSim_DeviceClearSdoScripts(dev), 0u);

    EXPECT_EQ(ZSim_DeviceSetState(dev, 0x33), uint32_t{ZSIM_DEVICE_ERR_ARGUMENT});
    EXPECT_EQ(ZSim_DeviceGetOutput8(dev, 1, nullptr), uint32_t{ZSIM_DEVICE_ERR_NULL});
    EXPECT_EQ(ZSim_DeviceGetOutput8(dev, 9, buffer), 0x06090011u);
    EXPECT_EQ(ZSim_DeviceSetInput8(dev + 100, 1, 1), uint32_t{ZSIM_DEVICE_ERR_NO_DEVICE});
    EXPECT_EQ(ZSim_DevicePowerCycle(dev), 0u);
    auto boot = Receive();
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->CobId, 0x705u);
}

TEST_F(DeviceOnBus, SeveralDevicesAndThreads) {
    uint32_t devices[3];
    const uint8_t ids[3] = {2, 3, 5};
    for (int i = 0; i < 3; ++i) {
        devices[i] = ZSim_AddDevice(bus, ids[i], nullptr);
        ASSERT_NE(devices[i], 0u);
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Receive());
    const DOV_Msg start = Msg(0x000, {0x01, 0x00});
    ASSERT_EQ(CAN_SendMsg(0, 1, &start), ZANDREL_OK);
    for (uint32_t dev : devices) EXPECT_EQ(ZSim_DeviceState(dev), 0x05);
    // Back to pre-operational, so that input changes send no PDOs to fill the FIFO.
    const DOV_Msg pre_operational = Msg(0x000, {0x80, 0x00});
    ASSERT_EQ(CAN_SendMsg(0, 1, &pre_operational), ZANDREL_OK);

    // Control calls from two threads while the port talks SDO to the devices
    // and their clocks tick; every request gets its answer.
    std::atomic<bool> done{false};
    std::thread inputs([&] {
        for (int n = 0; !done; ++n) {
            for (uint32_t dev : devices) ZSim_DeviceSetInput8(dev, 1, static_cast<uint8_t>(n));
            std::this_thread::yield();
        }
    });
    std::thread settings([&] {
        for (int n = 0; !done; ++n) {
            ZSim_DeviceSetReplyDelay(devices[n % 3], 0, 0);
            ZSim_DeviceState(devices[n % 3]);
            std::this_thread::yield();
        }
    });
    int answered = 0;
    for (int round = 0; round < 50; ++round) {
        for (uint8_t id : ids) {
            const DOV_Msg request = Msg(0x600u + id, {0x40, 0x18, 0x10, 0x04});
            ASSERT_EQ(CAN_SendMsg(0, 1, &request), ZANDREL_OK);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (answered < 150 && std::chrono::steady_clock::now() < deadline) {
        DOV_Msg msg{};
        if (CAN_ReceiveMsg(0, 1, &msg) != ZANDREL_OK) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (msg.CobId >= 0x582 && msg.CobId <= 0x585) {
            EXPECT_EQ(msg.Data[0], 0x43);
            EXPECT_EQ(msg.Data[4] | (msg.Data[5] << 8) | (msg.Data[6] << 16), 0x10000 + (msg.CobId - 0x580));
            ++answered;
        }
    }
    done = true;
    inputs.join();
    settings.join();
    EXPECT_EQ(answered, 150);
}

std::string Datasheet(const char *name) { return std::string(TARNVIK_DATASHEETS) + "/" + name; }

TEST_F(DeviceOnBus, DeviceFromADataSheet) {
    char error[256] = "unchanged";
    const uint32_t dev = ZSim_AddDeviceFromFile(bus, 9, Datasheet("zandrel_logger.eds").c_str(), nullptr, error,
                                                sizeof error);
    ASSERT_NE(dev, 0u) << error;
    EXPECT_STREQ(error, "");
    auto boot = Receive();
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->CobId, 0x709u);
    // The sheet's $NODEID values for node 9, through the port.
    auto reply = Request(Msg(0x609, {0x40, 0x00, 0x12, 0x02, 0, 0, 0, 0}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Bytes(*reply), (std::vector<uint8_t>{0x43, 0x00, 0x12, 0x02, 0x89, 0x05, 0x00, 0x00}));
    // Its options: a silent boot and the behaviours of the flags.
    ZSimDeviceOptions options;
    ZSim_DeviceDefaultOptions(&options);
    options.flags = ZSIM_DEVICE_SILENT_BOOT;
    ASSERT_NE(ZSim_AddDeviceFromFile(bus, 10, Datasheet("zandrel_io401.eds").c_str(), &options, nullptr, 0), 0u);
    EXPECT_FALSE(Receive(20ms)) << "silent boot";
    reply = Request(Msg(0x60A, {0x40, 0x14, 0x10, 0x00, 0, 0, 0, 0}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Data[4], 0x8A);
}

TEST_F(DeviceOnBus, DataSheetErrorsReachTheCaller) {
    const tarnvik::test::ScratchDir dir;
    const std::string broken = (dir / "device_bus_broken.eds").string();
    const std::string dcf = (dir / "device_bus_node.dcf").string();
    const std::string missing = (dir / "device_bus_missing.eds").string();
    const std::string io401 = Datasheet("zandrel_io401.eds");
    const std::string object = "[OptionalObjects]\nSupportedObjects=1\n1=0x2000\n"
                               "[2000]\nParameterName=x\nDataType=0x0099\nAccessType=rw\n";
    std::ofstream(broken, std::ios::binary) << object;
    std::ofstream(dcf, std::ios::binary) << "[DeviceComissioning]\nNodeID=0x33\n"
                                         << "[OptionalObjects]\nSupportedObjects=1\n1=0x2000\n"
                                         << "[2000]\nParameterName=x\nDataType=7\nAccessType=rw\n"
                                         << "DefaultValue=$NODEID\n";

    auto add = [&](uint8_t on_bus, uint8_t node, const char *path, uint32_t size = 256) {
        char error[256];
        std::memset(error, '#', sizeof error);
        const uint32_t device = ZSim_AddDeviceFromFile(on_bus, node, path, nullptr, error, size);
        return std::pair{device, std::string(error, strnlen(error, sizeof error))};
    };
    struct Case {
        uint8_t bus;
        uint8_t node;
        const char *path;
        std::string error;
    };
    const Case cases[] = {
        {bus, 5, broken.c_str(),
         broken + ":6: DataType 0x0099 is not a basic data type (BOOLEAN 0x0001 .. UNSIGNED64 0x001B)"},
        {bus, 5, missing.c_str(), missing + ": cannot be opened: No such file or directory"},
        {bus, 0, broken.c_str(), broken + ":6: DataType 0x0099 is not a basic data type (BOOLEAN 0x0001 .. UNSIGNED64 "
                                          "0x001B)"},
        {bus, 0, io401.c_str(), io401 + ": node id 0 needs a NodeID in [DeviceComissioning]"},
        {bus, 128, dcf.c_str(), "node id 128 is outside 1..127"},
        {0, 5, dcf.c_str(), "bus 0 is outside 1..64"},
        {65, 5, dcf.c_str(), "bus 65 is outside 1..64"},
        {bus, 5, nullptr, "no data sheet path given"},
    };
    for (const Case &c : cases) {
        const auto [device, error] = add(c.bus, c.node, c.path);
        EXPECT_EQ(device, 0u) << c.error;
        EXPECT_EQ(error, c.error);
    }
    // Cut to the buffer, or no text at all.
    EXPECT_EQ(add(bus, 5, nullptr, 8).second, "no data");
    EXPECT_EQ(ZSim_AddDeviceFromFile(bus, 5, nullptr, nullptr, nullptr, 100), 0u);
    char untouched = '#';
    EXPECT_EQ(ZSim_AddDeviceFromFile(bus, 5, nullptr, nullptr, &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');

    // Node id 0: the DCF's own.
    const auto [device, error] = add(bus, 0, dcf.c_str());
    ASSERT_NE(device, 0u) << error;
    EXPECT_EQ(error, "");
    auto boot = Receive();
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->CobId, 0x733u);
    uint8_t value[4];
    uint32_t size = 0;
    ASSERT_EQ(ZSim_DeviceReadObject(device, 0x2000, 0, value, 4, &size), 0u);
    EXPECT_EQ(value[0], 0x33);
}

TEST_F(DeviceOnBus, SilencedAndRebootedHeartbeats) {
    // Two devices beating every 10 ms; the second one's beats are the clock
    // against which the first one's silence is seen.
    const uint32_t quiet = ZSim_AddDevice(bus, 2, nullptr);
    const uint32_t clock = ZSim_AddDevice(bus, 3, nullptr);
    ASSERT_TRUE(Receive());
    ASSERT_TRUE(Receive());
    const uint8_t period[2] = {10, 0};
    ASSERT_EQ(ZSim_DeviceWriteObject(quiet, 0x1017, 0, period, 2), 0u);
    ASSERT_EQ(ZSim_DeviceWriteObject(clock, 0x1017, 0, period, 2), 0u);
    auto count_beats = [&](int clock_beats) {
        int beats = 0;
        for (int seen = 0; seen < clock_beats;) {
            auto frame = Receive(2000ms);
            if (!frame) return -1;
            if (frame->CobId == 0x703) ++seen;
            if (frame->CobId == 0x702) {
                EXPECT_EQ(Bytes(*frame), std::vector<uint8_t>{0x7F});
                ++beats;
            }
        }
        return beats;
    };
    EXPECT_GE(count_beats(5), 3);
    ASSERT_EQ(ZSim_DeviceSilenceHeartbeat(quiet, 1), 0u);
    // Beats sent before the silence wait in the port ahead of the clock's
    // later ones: three clock beats take them out of the way.
    count_beats(3);
    EXPECT_EQ(count_beats(10), 0);
    // Silent, the device still answers.
    auto reply = Request(Msg(0x602, {0x40, 0x17, 0x10, 0x00}));
    while (reply && reply->CobId != 0x582) reply = Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Data[4], 10);
    ASSERT_EQ(ZSim_DeviceSilenceHeartbeat(quiet, 0), 0u);
    EXPECT_GE(count_beats(5), 3);

    // A reboot: the boot-up message, then pre-operational beats.
    ASSERT_EQ(ZSim_DeviceSetState(quiet, 0x05), 0u);
    ASSERT_EQ(ZSim_DeviceReboot(quiet), 0u);
    auto next_of_quiet = [&] {
        auto frame = Receive(2000ms);
        while (frame && frame->CobId != 0x702) frame = Receive(2000ms);
        return frame;
    };
    // Beats sent before the reboot may still wait in the port.
    auto frame = next_of_quiet();
    for (int older = 0; frame && frame->Data[0] != 0x00 && older < 3; ++older) frame = next_of_quiet();
    ASSERT_TRUE(frame);
    EXPECT_EQ(Bytes(*frame), std::vector<uint8_t>{0x00});
    frame = next_of_quiet();
    ASSERT_TRUE(frame);
    EXPECT_EQ(Bytes(*frame), std::vector<uint8_t>{0x7F});
    EXPECT_EQ(ZSim_DeviceState(quiet), 0x7F);

    EXPECT_EQ(ZSim_DeviceReboot(quiet + 100), uint32_t{ZSIM_DEVICE_ERR_NO_DEVICE});
    EXPECT_EQ(ZSim_DeviceSilenceHeartbeat(quiet + 100, 1), uint32_t{ZSIM_DEVICE_ERR_NO_DEVICE});
}

} // namespace

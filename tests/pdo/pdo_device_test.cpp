// Process data with simulated CANopen I/O devices: PDOs configured through
// the master carry the devices' inputs to the application and its values to
// the devices' outputs.
#include <atomic>
#include <optional>
#include <thread>

#include "master/runtime/port.h"
#include "platform/platform.h"
#include "device_stack.h"
#include "sim_fixture.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {
namespace {

constexpr uint8_t kRx = 0;
constexpr uint8_t kTx = 1;
constexpr uint8_t kId = 4;

class DevicePdo : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa, 500);
        ZSimDeviceOptions options = SuiteDeviceOptions();
        options.flags |= ZSIM_DEVICE_SILENT_BOOT;
        device = ZSim_AddDevice(ZSim_PortBus(0, 1), kId, &options);
        ASSERT_NE(device, 0u);
        ASSERT_EQ(DOV_AddNode(pa.data(), kId), DOV_OK);
    }

    // Maps digital input group 1 and analogue input 1 into transmit PDO 2
    // (0x384, disabled on the device) and installs it with `type`.
    void ConfigureInputPdo(uint8_t type) {
        const uint8_t digital[4] = {0x08, 0x01, 0x00, 0x60};
        const uint8_t analogue[4] = {0x10, 0x01, 0x01, 0x64};
        ASSERT_EQ(DOV_MappingPDO(pa.data(), kId, kTx, 0x384, 1, digital), DOV_OK);
        ASSERT_EQ(DOV_MappingPDO(pa.data(), kId, kTx, 0x384, 2, analogue), DOV_OK);
        ASSERT_EQ(DOV_InstallPDO(pa.data(), kId, kTx, 0x384, type, 0, 0, 2), DOV_OK);
    }
    void StartNode() { ASSERT_EQ(DOV_NMTChangeState(pa.data(), kId, 0x01), DOV_OK); }

    // The next queued frame with that COB-ID whose first byte is `d0`,
    // within a second.
    std::optional<DOV_Msg> AwaitFrame(uint32_t cob_id, uint8_t d0) {
        const uint32_t start = platform::tick_count();
        while (platform::tick_count() - start < 1000) {
            DOV_Msg record{};
            if (DOV_ResponsePDO(pa.data(), &record) == DOV_OK) {
                if (record.CobId == cob_id && record.Data[0] == d0) return record;
            } else {
                platform::sleep_ms(1);
            }
        }
        return std::nullopt;
    }
    uint32_t DeviceObject(uint16_t index, uint8_t sub) {
        uint32_t value = 0, size = 0;
        EXPECT_EQ(ZSim_DeviceReadObject(device, index, sub, &value, sizeof value, &size), 0u);
        return value;
    }
    uint8_t Output(uint8_t group) {
        uint8_t value = 0xEE;
        EXPECT_EQ(ZSim_DeviceGetOutput8(device, group, &value), 0u);
        return value;
    }
    // Waits up to a second for an output group to show `value`.
    bool AwaitOutput(uint8_t group, uint8_t value) {
        const uint32_t start = platform::tick_count();
        while (Output(group) != value && platform::tick_count() - start < 1000) platform::sleep_ms(1);
        return Output(group) == value;
    }

    uint32_t device = 0;
};

TEST_F(DevicePdo, SynchronousTransmitPdoCarriesTheMappedInputs) {
    ConfigureInputPdo(1);
    EXPECT_EQ(DeviceObject(0x1802, 1), 0x384u);
    EXPECT_EQ(DeviceObject(0x1A02, 0), 2u);
    EXPECT_EQ(DeviceObject(0x1802, 2), 1u);
    ASSERT_EQ(ZSim_DeviceSetInput8(device, 1, 0x5A), 0u);
    ASSERT_EQ(ZSim_DeviceSetInput16(device, 1, 0x1234), 0u);
    StartNode();
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 5), DOV_OK);

    auto frame = AwaitFrame(0x384, 0x5A);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Dlc, 3);
    EXPECT_EQ(frame->Data[1], 0x34);
    EXPECT_EQ(frame->Data[2], 0x12);
    // A change of the inputs shows in the frames of the following SYNCs.
    ASSERT_EQ(ZSim_DeviceSetInput8(device, 1, 0xA5), 0u);
    frame = AwaitFrame(0x384, 0xA5);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Data[1], 0x34);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 0), DOV_OK);
}

TEST_F(DevicePdo, RemoteFrameFetchesTheCurrentInputs) {
    ASSERT_EQ(ZSim_DeviceSetInput8(device, 1, 0x3C), 0u);
    ASSERT_EQ(ZSim_DeviceSetInput8(device, 2, 0xC3), 0u);
    StartNode();
    DOV_Msg record{};
    ASSERT_EQ(DOV_RemotePDO(pa.data(), 0x184, &record), DOV_OK);  // transmit PDO 0: the digital inputs
    EXPECT_EQ(record.CobId, 0x184u);
    EXPECT_EQ(record.Dlc, 2);
    EXPECT_EQ(record.Data[0], 0x3C);
    EXPECT_EQ(record.Data[1], 0xC3);
    // The answer also reaches the queue.
    EXPECT_TRUE(AwaitFrame(0x184, 0x3C));
}

TEST_F(DevicePdo, ReceivePdoDrivesTheOutputs) {
    StartNode();
    const uint8_t first = 0x5A, second = 0xA5;
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x204, &first, 0, 1), DOV_OK);  // receive PDO 0: the digital outputs
    EXPECT_TRUE(AwaitOutput(1, 0x5A));
    EXPECT_EQ(Output(2), 0);
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x204, &second, 1, 1), DOV_OK);
    EXPECT_TRUE(AwaitOutput(2, 0xA5));
    EXPECT_EQ(Output(1), 0x5A);  // the first byte went out again as it was

    // Synchronous reception: the data takes effect at the next SYNC.
    ASSERT_EQ(DOV_InstallPDO(pa.data(), kId, kRx, 0x204, 1, 0, 0, 2), DOV_OK);
    const uint8_t third = 0x0F;
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x204, &third, 0, 1), DOV_OK);  // the device has it once this returns
    EXPECT_EQ(Output(1), 0x5A);
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 5), DOV_OK);
    EXPECT_TRUE(AwaitOutput(1, 0x0F));
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 0), DOV_OK);
}

TEST_F(DevicePdo, RemovedPdoIsDisabledOnTheDeviceAndItsNumberReused) {
    ASSERT_EQ(DOV_RemovePDO(pa.data(), kId, 0x184), DOV_OK);
    EXPECT_EQ(DeviceObject(0x1800, 1), 0x80000184u);  // not valid, its identifier kept
    EXPECT_EQ(DeviceObject(0x1A00, 0), 0u);
    DOV_Msg record{};
    EXPECT_EQ(DOV_RemotePDO(pa.data(), 0x184, &record), DOV_ERR_PDO_NOT_REGISTERED);

    // Number 0 is free again for a new COB-ID.
    const uint8_t digital[4] = {0x08, 0x02, 0x00, 0x60};
    ASSERT_EQ(DOV_MappingPDO(pa.data(), kId, kTx, 0x199, 1, digital), DOV_OK);
    ASSERT_EQ(DOV_InstallPDO(pa.data(), kId, kTx, 0x199, 255, 0, 0, 1), DOV_OK);
    EXPECT_EQ(DeviceObject(0x1800, 1), 0x199u);
    EXPECT_EQ(DeviceObject(0x1A00, 1), 0x60000208u);
    ASSERT_EQ(ZSim_DeviceSetInput8(device, 2, 0x77), 0u);
    StartNode();
    ASSERT_EQ(DOV_RemotePDO(pa.data(), 0x199, &record), DOV_OK);
    EXPECT_EQ(record.Dlc, 1);
    EXPECT_EQ(record.Data[0], 0x77);
}

TEST_F(DevicePdo, ExchangeRunsBesideConfiguration) {
    StartNode();
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 2), DOV_OK);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        uint8_t value = 0;
        while (!done.load()) {
            EXPECT_EQ(DOV_WritePDO(pa.data(), 0x204, &value, 0, 1), DOV_OK);
            ++value;
            platform::sleep_ms(1);
        }
    });
    std::thread reader([&] {
        DOV_Msg record{};
        while (!done.load()) {
            if (DOV_ResponsePDO(pa.data(), &record) != DOV_OK) platform::sleep_ms(1);
            (void)DOV_ResPDOCount(pa.data());
        }
    });
    for (int round = 0; round < 3; ++round) {
        ConfigureInputPdo(1);
        ASSERT_EQ(ZSim_DeviceSetInput16(device, 1, int16_t(round)), 0u);
        ASSERT_EQ(DOV_InstallPDO(pa.data(), kId, kRx, 0x304, 255, 0, 0, 4), DOV_OK);
    }
    done = true;
    writer.join();
    reader.join();
    ASSERT_EQ(DOV_SendSYNC(pa.data(), 0x80, 0), DOV_OK);
    Port &port = PortOf({0, 1});
    std::lock_guard lock(port.lists_mutex());
    EXPECT_EQ(port.nodes().find(kId)->TxPdoList.size(), 5u);
}

} // namespace
} // namespace tarnvik::test

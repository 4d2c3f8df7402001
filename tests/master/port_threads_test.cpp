// Application threads sharing one port: node-level calls run one at a time
// and never use a record another call frees; process data goes on beside an
// SDO transfer; start, stop and board closing wait for a running call. Run
// under the sanitizers, these show any use after free or race.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "manual_clock.h"
#include "master/runtime/port.h"
#include "receive_pass.h"
#include "sim_fixture.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {
namespace {

constexpr uint8_t kId = 5;

class PortThreads : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        port.use_clock(&clock);
        StartMaster(0, 1, pa, 200);
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= ZSIM_DEVICE_SILENT_BOOT;
        options.receive_pdos = options.transmit_pdos = 1;  // short discovery
        device = ZSim_AddDevice(ZSim_PortBus(0, 1), kId, &options);
        ASSERT_NE(device, 0u);
        ASSERT_EQ(DOV_AddNode(pa.data(), kId), DOV_OK);
    }
    void TearDown() override {
        SimulatedBoard::TearDown();
        port.use_clock(nullptr);
    }
    // Makes the node's SDO server silent: an SDO call then waits until the
    // test moves the clock past the SDO time-out.
    void MuteSdo(bool mute) {
        ZSimMisbehaviour misbehaviour{};
        misbehaviour.flags = ZSIM_MISBEHAVE_MUTE_SDO;
        ASSERT_EQ(ZSim_DeviceSetMisbehaviour(device, mute ? &misbehaviour : nullptr), 0u);
    }
    // Starts an SDO read that hangs on the muted node, and waits until its
    // request is on the bus.
    std::thread HangingRead(std::atomic<uint16_t> &code) {
        MuteSdo(true);
        TakeSent(0, 1);
        std::thread reader([&] {
            DOV_Msg response{};
            uint32_t size = 0;
            code = DOV_SDOReadData(pa.data(), kId, 0x1000, 0, &response, &size, 0);
        });
        AwaitCondition([] { return ZSim_SentCount(0, 1) > 0; });
        return reader;
    }
    // Moves the clock past the read's time-out (again, should the read have
    // taken its start time only after the first move) until it returns.
    void EndHangingRead(std::thread &reader, std::atomic<uint16_t> &code) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (code == 0xFFFF && std::chrono::steady_clock::now() < deadline) {
            clock.advance(201);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        reader.join();
        EXPECT_EQ(code.load(), DOV_ERR_TIMEOUT);
        MuteSdo(false);
    }

    ManualClock clock{1000};
    Port &port = PortOf({0, 1});
    uint32_t device = 0;
};

TEST_F(PortThreads, SdoTransfersAgainstNodeRemovalAndInsertion) {
    std::atomic<bool> done{false};
    std::set<uint16_t> seen;
    std::thread reader([&] {
        while (!done) {
            DOV_Msg response{};
            uint32_t size = 0;
            const uint16_t code = DOV_SDOReadData(pa.data(), kId, 0x1018, 1, &response, &size, 0);
            seen.insert(code);
        }
    });
    for (int round = 0; round < 40; ++round) {
        EXPECT_EQ(DOV_RemoveNode(pa.data(), kId), DOV_OK);
        EXPECT_EQ(DOV_AddNode(pa.data(), kId), DOV_OK);
    }
    done = true;
    reader.join();
    // Each read saw the node either known (0) or gone (55), never half of it.
    for (uint16_t code : seen) EXPECT_TRUE(code == DOV_OK || code == DOV_ERR_NODE_UNKNOWN) << code;
}

TEST_F(PortThreads, ShutdownWaitsForARunningCallAndHoldsOffNewOnes) {
    std::atomic<uint16_t> read_code{0xFFFF}, stop_code{0xFFFF};
    std::thread reader = HangingRead(read_code);
    std::thread stopper([&] { stop_code = DOV_ShutdownMaster(pa.data()); });
    // The stop waits behind the read; a node call arriving now waits too,
    // and runs before the stop or finds the master stopped.
    std::atomic<uint16_t> late_code{0xFFFF};
    std::thread late([&] {
        uint8_t state = 0;
        late_code = DOV_NMTGetState(pa.data(), kId, &state);
    });
    EXPECT_TRUE(port.running());
    EXPECT_EQ(stop_code.load(), 0xFFFF);
    EndHangingRead(reader, read_code);
    stopper.join();
    late.join();
    EXPECT_EQ(stop_code.load(), DOV_OK);
    EXPECT_TRUE(late_code == DOV_OK || late_code == DOV_ERR_NOT_RUNNING) << late_code;
    EXPECT_EQ(DOV_NMTGetState(pa.data(), kId, nullptr), DOV_ERR_NULL_POINTER);
    uint8_t state = 0;
    EXPECT_EQ(DOV_NMTGetState(pa.data(), kId, &state), DOV_ERR_NOT_RUNNING);
    EXPECT_EQ(port.buffers(), nullptr);
}

TEST_F(PortThreads, ClosingTheBoardWaitsForARunningCall) {
    std::atomic<uint16_t> read_code{0xFFFF}, close_code{0xFFFF};
    std::thread reader = HangingRead(read_code);
    std::thread closer([&] { close_code = DOV_CloseBoard(0); });
    EXPECT_EQ(close_code.load(), 0xFFFF);
    EndHangingRead(reader, read_code);
    closer.join();
    EXPECT_EQ(close_code.load(), DOV_OK);
    EXPECT_EQ(port.worker(WorkerRole::Receive), nullptr);
}

TEST_F(PortThreads, ProcessDataGoesOnWhileAnSdoTransferWaits) {
    ASSERT_EQ(DOV_InstallPDO(pa.data(), kId, 0, 0x205, 255, 0, 0, 2), DOV_OK);
    std::atomic<uint16_t> read_code{0xFFFF};
    std::thread reader = HangingRead(read_code);
    const uint8_t data[2] = {1, 2};
    DOV_Msg record{};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(DOV_WritePDO(pa.data(), 0x205, data, 0, 2), DOV_OK);
        EXPECT_EQ(DOV_SendSYNC(pa.data(), 0x80, 0), DOV_OK);
        EXPECT_NE(DOV_ResponsePDO(pa.data(), &record), DOV_ERR_NOT_RUNNING);
        (void)DOV_ResPDOCount(pa.data());
        (void)DOV_ReadEMCY(pa.data(), &record);
    }
    EXPECT_EQ(read_code.load(), 0xFFFF);  // all of it while the read still waits
    EndHangingRead(reader, read_code);
}

TEST_F(PortThreads, ProcessDataAgainstNodeRemoval) {
    std::atomic<bool> done{false};
    std::thread exchanger([&] {
        const uint8_t data[8] = {};
        DOV_Msg record{};
        while (!done) {
            const uint16_t code = DOV_WritePDO(pa.data(), 0x205, data, 0, 1);
            EXPECT_TRUE(code == DOV_OK || code == DOV_ERR_PDO_NOT_REGISTERED) << code;
            (void)DOV_ResponsePDO(pa.data(), &record);
            (void)DOV_ReadEMCY(pa.data(), &record);
        }
    });
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(DOV_RemoveNode(pa.data(), kId), DOV_OK);
        ASSERT_EQ(DOV_AddNode(pa.data(), kId), DOV_OK);
        ASSERT_EQ(DOV_NMTChangeState(pa.data(), kId, 0x81), DOV_OK);  // a reset forgets the node too
        ASSERT_EQ(DOV_AddNode(pa.data(), kId), DOV_OK);
    }
    done = true;
    exchanger.join();
}

TEST_F(PortThreads, StartAndStopFromTwoThreadsAtOnce) {
    ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    auto config = MasterConfig();
    for (int round = 0; round < 50; ++round) {
        std::atomic<uint16_t> first{0xFFFF}, second{0xFFFF};
        std::thread a([&] { first = DOV_InitMaster(pa.data(), config.data(), 200); });
        std::thread b([&] { second = DOV_InitMaster(pa.data(), config.data(), 200); });
        a.join();
        b.join();
        ASSERT_EQ(first.load(), DOV_OK);
        ASSERT_EQ(second.load(), DOV_OK);
        std::thread c([&] { first = DOV_ShutdownMaster(pa.data()); });
        std::thread d([&] { second = DOV_ShutdownMaster(pa.data()); });
        c.join();
        d.join();
        ASSERT_EQ(first.load(), DOV_OK);
        ASSERT_EQ(second.load(), DOV_OK);
        // Each start resumed what one stop suspended, once.
        ASSERT_EQ(port.worker(WorkerRole::Receive)->Handle->suspend_count(), 1u);
    }
}

} // namespace
} // namespace tarnvik::test

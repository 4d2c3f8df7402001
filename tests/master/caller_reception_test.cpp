// A node-level call that waits for an answer takes the port's frames from
// the driver itself (on a driver with the reception signal), and files every
// frame as the receive thread would: what it files for other consumers
// reaches them complete and in order. Stopping the master or closing the
// board waits for such a call. On the plain driver the receive thread files
// everything; the consumers' checks hold there too.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "master/driver/driver.h"
#include "master/runtime/port.h"
#include "receive_pass.h"
#include "sim_fixture.h"
#include "zandrel/sim_device.h"

namespace tarnvik::test {
namespace {

constexpr uint8_t kId = 5;

class CallerReception : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        StartMaster(0, 1, pa, 500);
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        options.flags |= ZSIM_DEVICE_SILENT_BOOT;
        options.receive_pdos = options.transmit_pdos = 1;  // TPDO 0x185, registered on insertion
        device = ZSim_AddDevice(ZSim_PortBus(0, 1), kId, &options);
        ASSERT_NE(device, 0u);
        ASSERT_EQ(DOV_AddNode(pa.data(), kId), DOV_OK);
    }

    static bool ReceptionSignal() { return Driver().has_rx_signal(); }

    Port &port = PortOf({0, 1});
    uint32_t device = 0;
};

// What a consumer took, in order.
struct Taken {
    std::vector<uint16_t> pdo_sequence;   // 0x185 frames, D0..D1
    std::vector<uint16_t> emcy_sequence;  // 0x85 frames, D3..D4
    std::vector<uint32_t> other_cob_ids;  // anything else the consumers met
};

// Frames of three kinds come from the bus while one thread runs SDO
// transfers (expedited, segmented, block) whose answers come a millisecond
// late, so that the transfers wait while the frames arrive: the node's TPDO
// (registered: the registered frame ring and the PDO queue), its EMCY
// (registered as EMCY: the emergency ring) and its heartbeat (the node reply
// ring and the heartbeat watch). A second thread takes PDOs and EMCYs as they
// come. Each consumer gets every frame, in the order sent.
TEST_F(CallerReception, FramesFiledByAWaitingCallReachEveryConsumer) {
    ASSERT_EQ(DOV_NMTHeartbeat(pa.data(), kId, 0, 60000), DOV_OK);
    ASSERT_EQ(ZSim_DeviceSetReplyDelay(device, 1, 0), 0u);
    DOV_Msg record{};
    while (DOV_ResponsePDO(pa.data(), &record) == DOV_OK) {
    }
    while (DOV_ReadEMCY(pa.data(), &record) == DOV_OK) {
    }
    const uint64_t filed_by_calls_before = port.reception().frames_filed_by_calls();

    // Frames of each kind are sent until the transfers are done.
    std::atomic<unsigned> sent{0};
    std::atomic<bool> transferring{true}, injecting{true};
    // Operational and pre-operational (a stopped node would refuse SDO).
    const uint8_t kStates[] = {0x05, 0x7F};
    std::atomic<size_t> taken_pdos{0}, taken_emcys{0};
    Taken taken;
    std::thread consumer([&] {
        DOV_Msg msg{};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((injecting || taken_pdos < sent || taken_emcys < sent) && std::chrono::steady_clock::now() < deadline) {
            bool any = false;
            if (DOV_ResponsePDO(pa.data(), &msg) == DOV_OK) {
                any = true;
                if (msg.CobId == 0x180u + kId) {
                    taken.pdo_sequence.push_back(static_cast<uint16_t>(msg.Data[0] | msg.Data[1] << 8));
                    ++taken_pdos;
                } else {
                    taken.other_cob_ids.push_back(msg.CobId);
                }
            }
            if (DOV_ReadEMCY(pa.data(), &msg) == DOV_OK) {
                any = true;
                if (msg.CobId == 0x80u + kId) {
                    taken.emcy_sequence.push_back(static_cast<uint16_t>(msg.Data[3] | msg.Data[4] << 8));
                    ++taken_emcys;
                } else {
                    taken.other_cob_ids.push_back(msg.CobId);
                }
            }
            if (!any) std::this_thread::yield();
        }
    });
    std::thread injector([&] {
        const uint8_t bus = ZSim_PortBus(0, 1);
        for (unsigned i = 0; transferring; ++i) {
            // Fewer unread than the emergency ring holds (126).
            while (i - taken_emcys.load() > 100 || i - taken_pdos.load() > 100) std::this_thread::yield();
            const uint8_t low = static_cast<uint8_t>(i), high = static_cast<uint8_t>(i >> 8);
            DOV_Msg pdo = Frame(0x180 + kId, {low, high, 0xA5});
            DOV_Msg emcy = Frame(0x80 + kId, {0x00, 0x10, 0x01, low, high, 0, 0, 0});
            DOV_Msg heartbeat = Frame(0x700 + kId, {kStates[i % 2]});
            // The heartbeat first: once the consumer has the last EMCY, the
            // last heartbeat has been filed before it.
            ASSERT_EQ(ZSim_BusTransmit(bus, &heartbeat, 0), 0);
            ASSERT_EQ(ZSim_BusTransmit(bus, &pdo, 0), 0);
            ASSERT_EQ(ZSim_BusTransmit(bus, &emcy, 0), 0);
            sent = i + 1;
            std::this_thread::yield();
        }
        injecting = false;
    });

    // The transfers, while the frames come.
    std::vector<uint8_t> block(127 * 7);  // a whole sub-block
    for (int transfer = 0; transfer < 20; ++transfer) {
        DOV_Msg response{};
        uint32_t size = 0;
        uint16_t code = DOV_SDOReadData(pa.data(), kId, 0x1000, 0, &response, &size, 0);
        EXPECT_EQ(code, DOV_OK);
        code = DOV_SDOReadData(pa.data(), kId, 0x1008, 0, &response, &size, 0);
        while (code == DOV_SEG_UPLOAD_OPEN) code = DOV_SDOReadSegment(pa.data(), kId, &response);
        EXPECT_EQ(code, DOV_OK);
        code = DOV_SDOReadData(pa.data(), kId, 0x2000, 0, &response, &size, 1);
        while (code == DOV_BLOCK_UPLOAD_OPEN) code = DOV_SDOReadBlock(pa.data(), kId, block.data());
        EXPECT_EQ(code, DOV_OK);
        if (code != DOV_OK) break;
    }
    transferring = false;
    injector.join();
    consumer.join();

    std::vector<uint16_t> expected(sent);
    for (unsigned i = 0; i < sent; ++i) expected[i] = static_cast<uint16_t>(i);
    EXPECT_EQ(taken.pdo_sequence, expected);
    EXPECT_EQ(taken.emcy_sequence, expected);
    EXPECT_TRUE(taken.other_cob_ids.empty()) << taken.other_cob_ids.size() << " other frames";
    {
        std::lock_guard lock(port.lists_mutex());
        const NodeRecord *node = port.nodes().find(kId);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->HeartbeatState.load(), kStates[(sent - 1) % 2]);  // the last one heard
        EXPECT_FALSE(node->HeartbeatLost.load());
    }
    EXPECT_GT(sent.load(), 0u);
    if (ReceptionSignal())
        EXPECT_GT(port.reception().frames_filed_by_calls(), filed_by_calls_before) << "the transfers filed nothing";
    else
        EXPECT_EQ(port.reception().frames_filed_by_calls(), filed_by_calls_before) << "the plain pass files all";
}

// A stop, a restart, or the board's closing while a call waits in the
// driver for an answer that does not come: they wait for the call's
// time-out, and the receive thread takes the frames again afterwards.
class StopWhileACallReceives : public CallerReception, public testing::WithParamInterface<int> {};

TEST_P(StopWhileACallReceives, TheCallEndsFirstAndTheReceiveThreadTakesOver) {
    enum { kShutdown, kRestart, kCloseBoard };
    const int stop = GetParam();
    auto config = MasterConfig();
    ASSERT_EQ(DOV_InitMaster(pa.data(), config.data(), 100), DOV_OK);  // a short time-out, real time
    ZSimMisbehaviour mute{};
    mute.flags = ZSIM_MISBEHAVE_MUTE_SDO;
    ASSERT_EQ(ZSim_DeviceSetMisbehaviour(device, &mute), 0u);
    std::atomic<uint16_t> read_code{0xFFFF}, stop_code{0xFFFF};
    TakeSent(0, 1);
    std::thread reader([&] {
        DOV_Msg response{};
        uint32_t size = 0;
        read_code = DOV_SDOReadData(pa.data(), kId, 0x1000, 0, &response, &size, 0);
    });
    // The stop comes once the read holds the port (its request is on the
    // bus), never before it; on a driver with the reception signal, once the
    // read waits in the driver (or, held off that long, has timed out).
    AwaitCondition([] { return ZSim_SentCount(0, 1) > 0; });
    if (ReceptionSignal())
        AwaitCondition([&] { return port.reception().call_takes_frames() || read_code != 0xFFFF; });
    std::thread stopper([&] {
        switch (stop) {
        case kShutdown: stop_code = DOV_ShutdownMaster(pa.data()); break;
        case kRestart: stop_code = DOV_InitMaster(pa.data(), config.data(), 500); break;
        case kCloseBoard: stop_code = DOV_CloseBoard(0); break;
        }
    });
    reader.join();
    stopper.join();
    EXPECT_EQ(read_code.load(), DOV_ERR_TIMEOUT);
    EXPECT_EQ(stop_code.load(), DOV_OK);
    EXPECT_FALSE(port.reception().call_takes_frames());
    ASSERT_EQ(ZSim_DeviceSetMisbehaviour(device, nullptr), 0u);

    // Running again, the receive thread files a frame that no call waits for.
    if (stop == kCloseBoard) {
        ASSERT_EQ(DOV_ActiveBoard(0), DOV_OK);
        ASSERT_EQ(DOV_InitPort(0, 1, pa.data()), DOV_OK);
    }
    if (stop != kRestart) {
        ASSERT_EQ(DOV_InitMaster(pa.data(), config.data(), 500), DOV_OK);
        ASSERT_EQ(DOV_AddNode(pa.data(), kId), DOV_OK);
    }
    DOV_Msg record{};
    while (DOV_ResponsePDO(pa.data(), &record) == DOV_OK) {
    }
    DOV_Msg pdo = Frame(0x180 + kId, {0x11, 0x22});
    ASSERT_EQ(ZSim_BusTransmit(ZSim_PortBus(0, 1), &pdo, 0), 0);
    AwaitCondition([&] { return DOV_ResPDOCount(pa.data()) == 1; });
    DOV_Msg response{};
    uint32_t size = 0;
    EXPECT_EQ(DOV_SDOReadData(pa.data(), kId, 0x1000, 0, &response, &size, 0), DOV_OK);
}

std::string StopName(const testing::TestParamInfo<int> &info) {
    switch (info.param) {
    case 0: return "ShutdownMaster";
    case 1: return "InitMaster";
    default: return "CloseBoard";
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, StopWhileACallReceives, testing::Values(0, 1, 2), StopName);

} // namespace
} // namespace tarnvik::test

// Application threads sharing one port: node-level calls run one at a time
// and never use a record another call frees; process data goes on beside an
// SDO transfer; start, stop and board closing wait for a running call. Run
// under the sanitizers, these show any use after free or race.
#include <atomic>
#include <chrono>
#include <ostream>
#include <set>
#include <string>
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
constexpr uint16_t kSdoTimeoutMs = 200;

class PortThreads : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        port.use_clock(&clock);
        StartMaster(0, 1, pa, kSdoTimeoutMs);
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
    // Moves the clock past the read's time-out, once, and waits until it
    // returned. The clock stands still from the read's start to here, and the
    // read waits until more than the time-out passed. It is not moved again:
    // the calls lined up behind the read run as soon as it lets the port go,
    // and a later move would time out the one waiting for its answer.
    void EndHangingRead(std::thread &reader, std::atomic<uint16_t> &code) {
        const uint32_t timed_out = clock.now() + kSdoTimeoutMs + 1;
        EXPECT_TRUE(clock.await_wait_until(timed_out)) << "the read does not wait for its time-out";
        clock.advance(kSdoTimeoutMs + 1);
        reader.join();
        EXPECT_EQ(code.load(), DOV_ERR_TIMEOUT);
        MuteSdo(false);
    }

    // One more device on the bus, known to the master.
    void AddKnownDevice(uint8_t id, bool add_node = true) {
        ZSimDeviceOptions options;
        ZSim_DeviceDefaultOptions(&options);
        // Without a TIME object: the first node's TIME COB-ID is registered.
        options.flags |= ZSIM_DEVICE_SILENT_BOOT | ZSIM_DEVICE_NO_TIME_OBJECT;
        options.receive_pdos = options.transmit_pdos = 1;
        ASSERT_NE(ZSim_AddDevice(ZSim_PortBus(0, 1), id, &options), 0u);
        if (add_node) {
            ASSERT_EQ(DOV_AddNode(pa.data(), id), DOV_OK);
        }
    }
    // Starts `call` on a thread of its own once the callers before it wait
    // for the port's node-level lock, and returns once it waits too.
    template <typename Call>
    std::thread LineUp(Call call) {
        const unsigned before = port.service_mutex().waiting();
        std::thread caller(call);
        AwaitCondition([&] { return port.service_mutex().waiting() == before + 1; });
        return caller;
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

// Beside 1, 2 or 4 threads that call back to back, a node-level call waits
// for the running call and for the calls already waiting when it came, and
// for nothing else: the busy threads' next calls come after it. Its own
// call is an SDO read or a configuration call (adding a node).
struct OrderCase {
    int busy_threads;
    bool adds_node;
    friend void PrintTo(const OrderCase &order, std::ostream *out) {
        *out << order.busy_threads << " busy, " << (order.adds_node ? "adding a node" : "an SDO read");
    }
};

class NodeCallOrder : public PortThreads, public testing::WithParamInterface<OrderCase> {};

TEST_P(NodeCallOrder, ANodeLevelCallWaitsOnlyForTheCallsBeforeIt) {
    const OrderCase order = GetParam();
    constexpr uint8_t kBusyId = 6, kNewId = 7;
    AddKnownDevice(kBusyId);
    AddKnownDevice(kNewId, false);
    std::atomic<uint16_t> hanging_code{0xFFFF};
    std::thread hanging = HangingRead(hanging_code);  // holds the port; its request is on the bus
    // Busy thread i reads object 0x1018 sub-index i + 1 back to back; they
    // line up behind the hanging read in order, then the call under test.
    std::atomic<bool> done{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < order.busy_threads; ++i) {
        busy.push_back(LineUp([&, i] {
            while (!done) {
                DOV_Msg response{};
                uint32_t size = 0;
                EXPECT_EQ(DOV_SDOReadData(pa.data(), kBusyId, 0x1018, static_cast<uint8_t>(i + 1), &response, &size, 0),
                          DOV_OK);
            }
        }));
    }
    std::atomic<uint16_t> code{0xFFFF};
    std::thread call = LineUp([&] {
        DOV_Msg response{};
        uint32_t size = 0;
        code = order.adds_node ? DOV_AddNode(pa.data(), kNewId)
                               : DOV_SDOReadData(pa.data(), kBusyId, 0x1000, 0, &response, &size, 0);
    });
    EndHangingRead(hanging, hanging_code);
    call.join();
    done = true;
    for (std::thread &thread : busy) thread.join();
    EXPECT_EQ(code.load(), DOV_OK);

    // The frames after the hanging read's request: each busy thread's first
    // request in the order they came, then the call's first frame.
    const std::vector<ZSimFrame> sent = TakeSent(0, 1);
    ASSERT_GT(sent.size(), static_cast<size_t>(order.busy_threads + 1));
    EXPECT_EQ(sent[0].msg.CobId, 0x600u + kId);
    for (int i = 0; i < order.busy_threads; ++i) {
        SCOPED_TRACE(i);
        const DOV_Msg &request = sent[1 + i].msg;
        EXPECT_EQ(request.CobId, 0x600u + kBusyId);
        EXPECT_EQ((std::array<uint8_t, 4>{request.Data[0], request.Data[1], request.Data[2], request.Data[3]}),
                  (std::array<uint8_t, 4>{0x40, 0x18, 0x10, static_cast<uint8_t>(i + 1)}));
    }
    const DOV_Msg &first = sent[1 + order.busy_threads].msg;
    if (order.adds_node) {
        EXPECT_EQ(first.CobId, 0x700u + kNewId);  // the node's proof: a guarding request
        EXPECT_EQ(first.Rtr, 1);
    } else {
        EXPECT_EQ(first.CobId, 0x600u + kBusyId);
        EXPECT_EQ(first.Data[1], 0x00);
        EXPECT_EQ(first.Data[2], 0x10);
    }
}

INSTANTIATE_TEST_SUITE_P(BusyThreads, NodeCallOrder,
                         testing::Values(OrderCase{1, false}, OrderCase{2, false}, OrderCase{4, false},
                                         OrderCase{1, true}, OrderCase{4, true}),
                         [](const testing::TestParamInfo<OrderCase> &info) {
                             return std::to_string(info.param.busy_threads) +
                                    (info.param.adds_node ? "BesideAddingANode" : "BesideAnSdoRead");
                         });

// A stop, or the board's closing, comes after the running call and before
// every node-level call that comes after it.
TEST_F(PortThreads, ShutdownWaitsForARunningCallAndHoldsOffNewOnes) {
    std::atomic<uint16_t> read_code{0xFFFF}, stop_code{0xFFFF}, late_code{0xFFFF};
    std::thread reader = HangingRead(read_code);
    std::thread stopper = LineUp([&] { stop_code = DOV_ShutdownMaster(pa.data()); });
    std::thread late = LineUp([&] {
        uint8_t state = 0;
        late_code = DOV_NMTGetState(pa.data(), kId, &state);
    });
    EXPECT_TRUE(port.running());
    EXPECT_EQ(stop_code.load(), 0xFFFF);
    EndHangingRead(reader, read_code);
    stopper.join();
    late.join();
    EXPECT_EQ(stop_code.load(), DOV_OK);
    EXPECT_EQ(late_code.load(), DOV_ERR_NOT_RUNNING);  // it came after the stop
    EXPECT_EQ(DOV_NMTGetState(pa.data(), kId, nullptr), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(port.buffers(), nullptr);
}

TEST_F(PortThreads, ClosingTheBoardWaitsForARunningCall) {
    std::atomic<uint16_t> read_code{0xFFFF}, close_code{0xFFFF}, late_code{0xFFFF};
    std::thread reader = HangingRead(read_code);
    std::thread closer = LineUp([&] { close_code = DOV_CloseBoard(0); });
    std::thread late = LineUp([&] { late_code = DOV_RemoveNode(pa.data(), kId); });
    EXPECT_EQ(close_code.load(), 0xFFFF);
    EndHangingRead(reader, read_code);
    closer.join();
    late.join();
    EXPECT_EQ(close_code.load(), DOV_OK);
    EXPECT_EQ(late_code.load(), DOV_ERR_BOARD_NOT_ACTIVE);  // it came after the closing
    EXPECT_EQ(port.worker(WorkerRole::Receive), nullptr);
}

// Threads writing PDOs back to back do not hold a stop off: every write that
// begins once the stop waits for the port comes after it and finds the
// master stopped (or the board closed).
class StopBesideProcessData : public PortThreads, public testing::WithParamInterface<bool> {};

TEST_P(StopBesideProcessData, NoProcessDataCallThatComesLaterGoesFirst) {
    const bool closes_board = GetParam();
    ASSERT_EQ(DOV_InstallPDO(pa.data(), kId, 0, 0x205, 255, 0, 0, 2), DOV_OK);
    constexpr int kWriters = 3;
    std::atomic<int> writing{0};
    std::atomic<int> overtaking{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&] {
            const uint8_t data[2] = {1, 2};
            bool counted = false;
            for (;;) {
                const bool stop_waits = port.lifecycle_mutex().exclusive_pending();
                const uint16_t code = DOV_WritePDO(pa.data(), 0x205, data, 0, 2);
                if (code != DOV_OK) break;
                if (stop_waits) ++overtaking;
                if (!counted) counted = (++writing, true);
            }
        });
    }
    AwaitCondition([&] { return writing == kWriters; });  // all of them busy
    EXPECT_EQ(closes_board ? DOV_CloseBoard(0) : DOV_ShutdownMaster(pa.data()), DOV_OK);
    for (std::thread &writer : writers) writer.join();
    EXPECT_EQ(overtaking.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopBesideProcessData, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "CloseBoard" : "ShutdownMaster";
                         });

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

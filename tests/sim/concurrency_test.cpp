// The driver under the master's load: several threads sending on one port
// while a receive thread polls another port on the same bus every
// millisecond, and the test reads the logs meanwhile; traffic on several
// buses while ports and boards change.
#include <atomic>
#include <chrono>
#include <thread>

#include "sim_test_support.h"

namespace zandrel::test {
namespace {

using Concurrency = SimWorld;

TEST_F(Concurrency, SendersAndAPollerShareTheBus) {
    OpenPort(0, 1); // sending master
    OpenPort(1, 1); // listening master
    ASSERT_EQ(ZSim_AttachPort(1, 1, 1), ZANDREL_OK);
    constexpr int kSenders = 3;
    constexpr int kFramesEach = 300;

    std::atomic<int> device_frames{0};
    static constexpr ZSimResponderOps counting{
        [](void *context, uint32_t, uint8_t, const DOV_Msg *, uint64_t) { ++*static_cast<std::atomic<int> *>(context); },
        nullptr, nullptr};
    ASSERT_NE(ZSim_AddResponder(1, &counting, &device_frames), 0u);

    std::atomic<bool> senders_done{false};
    std::vector<DOV_Msg> received;
    std::thread poller([&] {
        DOV_Msg msg{};
        for (;;) {
            const bool last_pass = senders_done;
            for (uint16_t n = CAN_RxMsgCount(1, 1); n > 0; --n)
                if (CAN_ReceiveMsg(1, 1, &msg) == ZANDREL_OK) received.push_back(msg);
            if (last_pass) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::atomic<uint32_t> logged{0};
    std::thread log_reader([&] {
        while (!senders_done) logged += ZSim_TakeSent(0, 1, nullptr, 16);
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([s] {
            for (int i = 0; i < kFramesEach; ++i) {
                const DOV_Msg msg = Frame(0x200 + s, {uint8_t(i), uint8_t(i >> 8)});
                ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
            }
        });
    for (auto &sender : senders) sender.join();
    senders_done = true;
    poller.join();
    log_reader.join();
    logged += ZSim_TakeSent(0, 1, nullptr, UINT32_MAX);

    constexpr uint32_t total = kSenders * kFramesEach;
    EXPECT_EQ(logged, total);
    EXPECT_EQ(device_frames, int(total));
    EXPECT_EQ(received.size() + ZSim_RxOverruns(1, 1), total);
    // Each sender's frames arrive in the order it sent them.
    int next[kSenders] = {};
    for (const DOV_Msg &msg : received) {
        const int sender = int(msg.CobId) - 0x200;
        ASSERT_TRUE(sender >= 0 && sender < kSenders);
        const int sequence = msg.Data[0] | msg.Data[1] << 8;
        EXPECT_GE(sequence, next[sender]);
        next[sender] = sequence + 1;
    }
}

// Ports on two buses, one of them timed, busy at once while a port is moved
// between the buses as it sends and another board opens and closes on one
// of them: every receiver hears each sender's frames in order, and all of
// the fixed senders' (the FIFOs never fill). Run under TSan in CI.
TEST_F(Concurrency, TrafficGoesOnWhilePortsMoveAndBoardsClose) {
    ZSim_SetBoardsPresent(0x07);
    static constexpr uint8_t kBuses[] = {20, 21};
    for (uint8_t p = 1; p <= 3; ++p) OpenPort(0, p);
    for (uint8_t p = 1; p <= 2; ++p) {
        OpenPort(1, p);
        ASSERT_EQ(ZSim_AttachPort(0, p, kBuses[p - 1]), ZANDREL_OK);
        ASSERT_EQ(ZSim_AttachPort(1, p, kBuses[p - 1]), ZANDREL_OK);
    }
    ASSERT_EQ(ZSim_SetBusBitRate(kBuses[1], 1000000), ZANDREL_OK);
    constexpr int kFrames = 600; // with the moving sender's, fewer than a FIFO holds
    constexpr uint32_t kLast = 0x2FF;

    std::vector<DOV_Msg> heard[2];
    std::vector<std::thread> receivers;
    for (uint8_t p = 1; p <= 2; ++p)
        receivers.emplace_back([&heard, p] {
            std::vector<DOV_Msg> &frames = heard[p - 1];
            DOV_Msg msg{};
            while (frames.empty() || frames.back().CobId != kLast) {
                ZDR_WaitRx(1, p, 100);
                while (CAN_ReceiveMsg(1, p, &msg) == ZANDREL_OK) frames.push_back(msg);
            }
        });
    std::atomic<bool> done{false};
    std::thread churn([&done] { // a board that comes and goes on the first bus
        const auto config = Config();
        while (!done) {
            CAN_ActiveBoard(2);
            CAN_Init(2, 1);
            CAN_Config(2, 1, config.data());
            ZSim_AttachPort(2, 1, kBuses[0]);
            CAN_CloseBoard(2);
        }
    });
    std::vector<std::thread> senders;
    for (uint8_t p = 1; p <= 3; ++p)
        senders.emplace_back([p] {
            for (int i = 0; i < kFrames; ++i) {
                if (p == 3) { // the moving sender
                    ASSERT_EQ(ZSim_AttachPort(0, 3, kBuses[i % 2]), ZANDREL_OK);
                }
                const DOV_Msg msg = Frame(0x200 + p, {uint8_t(i), uint8_t(i >> 8)});
                ASSERT_EQ(CAN_SendMsg(0, p, &msg), ZANDREL_OK);
            }
        });
    for (auto &sender : senders) sender.join();
    const DOV_Msg last = Frame(kLast);
    for (uint8_t p = 1; p <= 2; ++p) ASSERT_EQ(CAN_SendMsg(0, p, &last), ZANDREL_OK);
    for (auto &receiver : receivers) receiver.join();
    done = true;
    churn.join();

    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        int next[4] = {};
        int from_fixed_sender = 0;
        for (const DOV_Msg &msg : heard[r]) {
            if (msg.CobId == kLast) continue;
            const int sender = int(msg.CobId) - 0x200;
            ASSERT_TRUE(sender >= 1 && sender <= 3);
            const int sequence = msg.Data[0] | msg.Data[1] << 8;
            EXPECT_GE(sequence, next[sender]);
            next[sender] = sequence + 1;
            if (sender == r + 1) ++from_fixed_sender;
        }
        EXPECT_EQ(from_fixed_sender, kFrames);
        EXPECT_EQ(ZSim_RxOverruns(1, uint8_t(r + 1)), 0u);
    }
}

} // namespace
} // namespace zandrel::test

// The driver under the master's load: several threads sending on one port
// while a receive thread polls another port on the same bus every
// millisecond, and the test reads the logs meanwhile.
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

} // namespace
} // namespace zandrel::test

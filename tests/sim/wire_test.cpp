// Timed buses: frames take their bit time on the wire, one after another, in
// the order they were handed over; senders are not held up; instant buses
// stay instant.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "sim_test_support.h"

namespace zandrel::test {
namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for `condition`.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// A responder that notes every frame it sees and when (ZSim_Now at delivery).
struct Listener {
    struct Seen {
        DOV_Msg msg;
        uint64_t time_us;
    };
    Listener() = default;
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    ~Listener() { ZSim_RemoveResponder(id); }

    void Attach(uint8_t bus) { id = ZSim_AddResponder(bus, &kOps, this); }
    std::vector<Seen> Frames() {
        std::lock_guard lock(mutex);
        return seen;
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }

    static void OnFrame(void *context, uint32_t, uint8_t, const DOV_Msg *frame, uint64_t time_us) {
        auto &self = *static_cast<Listener *>(context);
        std::lock_guard lock(self.mutex);
        self.seen.push_back({*frame, time_us});
    }
    static constexpr ZSimResponderOps kOps{OnFrame, nullptr, nullptr};

    uint32_t id = 0;
    std::mutex mutex;
    std::vector<Seen> seen;
};

DOV_Msg Remote(uint32_t cob_id, uint8_t dlc) {
    DOV_Msg msg = Frame(cob_id);
    msg.Rtr = 1;
    msg.Dlc = dlc;
    return msg;
}

using Wire = SimWorld;

TEST(FrameBits, CountFrameStuffBitsAndIntermission) {
    struct Case {
        const char *what;
        DOV_Msg msg;
        uint32_t bits;
    };
    const Case cases[] = {
        {"no data", Frame(0x080), 51},
        {"8 zero bytes, id 0: the most stuffing of these", Frame(0x000, {0, 0, 0, 0, 0, 0, 0, 0}), 127},
        {"8 bytes 0xFF, id 0x7FF", Frame(0x7FF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 126},
        {"an SDO segment", Frame(0x581, {0x01, 0, 1, 2, 3, 4, 5, 6}), 123},
        {"alternating bits need no stuffing", Frame(0x123, {0x55, 0xAA}), 64},
        {"extended, 8 bytes", Frame(0x1ABCDE, {1, 2, 3, 4, 5, 6, 7, 8}), 141},
        {"remote frame: DLC 1, no data field", Remote(0x701, 1), 51},
        {"extended remote frame", Remote(0x1FFFFFFF, 0), 74},
    };
    for (const Case &c : cases) EXPECT_EQ(ZSim_FrameBits(&c.msg), c.bits) << c.what;

    // Every 8-byte standard frame lies between 111 bits and the worst case 135.
    for (uint32_t seed = 0; seed < 200; ++seed) {
        DOV_Msg msg = Frame(seed * 37 % 0x800, {0, 0, 0, 0, 0, 0, 0, 0});
        for (uint8_t &byte : msg.Data) byte = static_cast<uint8_t>(seed * 131 + (&byte - msg.Data) * 29);
        const uint32_t bits = ZSim_FrameBits(&msg);
        EXPECT_GE(bits, 111u);
        EXPECT_LE(bits, 135u);
    }

    DOV_Msg malformed = Frame(0x800);
    malformed.Format = 0;
    EXPECT_EQ(ZSim_FrameBits(&malformed), 0u);
    EXPECT_EQ(ZSim_FrameBits(nullptr), 0u);
}

TEST_F(Wire, BitRateArgumentsAndTheInstantDefault) {
    EXPECT_EQ(ZSim_SetBusBitRate(0, 1000000), ZSIM_ERR_BAD_BUS);
    EXPECT_EQ(ZSim_SetBusBitRate(ZSIM_BUS_COUNT + 1, 1000000), ZSIM_ERR_BAD_BUS);
    EXPECT_EQ(ZSim_SetBusBitRate(ZSIM_BUS_COUNT, 0), ZANDREL_OK);

    OpenPort(0, 1);
    OpenPort(0, 2);
    ASSERT_EQ(ZSim_AttachPort(0, 2, 1), ZANDREL_OK);
    const DOV_Msg msg = Frame(0x181, {1});
    // A slow bus: the frame is queued and still on its way.
    ASSERT_EQ(ZSim_SetBusBitRate(1, 1000), ZANDREL_OK); // 52 ms for this frame
    ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
    EXPECT_EQ(ZSim_SentCount(0, 1), 1u);
    // Back to instant: the next frame does not overtake the one on the wire.
    ASSERT_EQ(ZSim_SetBusBitRate(1, 0), ZANDREL_OK);
    const DOV_Msg next = Frame(0x182, {2});
    ASSERT_EQ(CAN_SendMsg(0, 1, &next), ZANDREL_OK);
    ASSERT_TRUE(WaitFor([] { return CAN_RxMsgCount(0, 2) == 2; }));
    const auto frames = ReceiveAll(0, 2);
    EXPECT_EQ(frames[0].CobId, 0x181u);
    EXPECT_EQ(frames[1].CobId, 0x182u);
    // Once the wire is empty (its thread ends its pass just after the
    // delivery), the bus is instant again: a frame is delivered before
    // CAN_SendMsg returns. Until then a frame may still queue behind the pass.
    ASSERT_TRUE(WaitFor([&] {
        ReceiveAll(0, 2);
        if (CAN_SendMsg(0, 1, &msg) != ZANDREL_OK) return false;
        return CAN_RxMsgCount(0, 2) == 1;
    }));

    // ZSim_Reset makes every bus instant.
    ASSERT_EQ(ZSim_SetBusBitRate(1, 1000), ZANDREL_OK);
    ZSim_Reset();
    OpenPort(0, 1);
    OpenPort(0, 2);
    ASSERT_EQ(ZSim_AttachPort(0, 2, 1), ZANDREL_OK);
    ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
    EXPECT_EQ(CAN_RxMsgCount(0, 2), 1u);
}

TEST_F(Wire, FramesArriveAfterTheirBitTimeOneAfterAnother) {
    // Port 1 hands over a burst at 250 kbit/s; port 2 and a device listen.
    OpenPort(0, 1);
    OpenPort(0, 2);
    ASSERT_EQ(ZSim_AttachPort(0, 2, 1), ZANDREL_OK);
    Listener listener;
    listener.Attach(1);
    constexpr uint32_t kBitRate = 250000;
    ASSERT_EQ(ZSim_SetBusBitRate(1, kBitRate), ZANDREL_OK);

    constexpr int kFrames = 200;
    uint64_t total_bits = 0;
    const uint64_t before = ZSim_Now();
    for (int i = 0; i < kFrames; ++i) {
        const DOV_Msg msg = Frame(0x200 + i % 16, {uint8_t(i), uint8_t(i >> 8), 0x5A, 0, 0, 0, 0, uint8_t(i * 7)});
        total_bits += ZSim_FrameBits(&msg);
        ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
    }
    const uint64_t handed_over = ZSim_Now();
    const uint64_t wire_us = total_bits * 1000000 / kBitRate; // about 100 ms
    // Not held up for the wire time.
    EXPECT_LT(handed_over - before, wire_us / 2);

    ASSERT_TRUE(WaitFor([&] { return listener.Count() == kFrames && CAN_RxMsgCount(0, 2) == kFrames; }));
    const auto log = TakeSent(0, 1);
    const auto seen = listener.Frames();
    const auto received = ReceiveAll(0, 2);
    ASSERT_EQ(log.size(), size_t(kFrames));
    // Each frame comes only after every bit up to its own has passed, in order.
    uint64_t bits_so_far = 0;
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameRecord(received[i], log[i].msg));
        EXPECT_TRUE(SameRecord(seen[i].msg, log[i].msg));
        // The log keeps the time of the hand-over.
        EXPECT_GE(log[i].time_us, before);
        EXPECT_LE(log[i].time_us, handed_over);
        bits_so_far += ZSim_FrameBits(&log[i].msg);
        EXPECT_GE(seen[i].time_us + 1, before + bits_so_far * 1000000 / kBitRate);
    }
    // The whole burst takes about its wire time (slack for a loaded machine).
    const uint64_t elapsed = seen.back().time_us - before;
    EXPECT_GE(elapsed + 1, wire_us);
    EXPECT_LT(elapsed, wire_us + 200000);
}

TEST_F(Wire, AllSendersShareOneWireInTheOrderOfHandOver) {
    // A master port asks, a device answers with two frames, another device
    // sends between: port 2 hears them in the order they were handed over.
    OpenPort(0, 1);
    OpenPort(0, 2);
    ASSERT_EQ(ZSim_AttachPort(0, 2, 1), ZANDREL_OK);
    ASSERT_EQ(ZSim_SetBusBitRate(1, 10000), ZANDREL_OK); // 8 ms for the request
    static constexpr ZSimResponderOps answering{
        [](void *, uint32_t self, uint8_t bus, const DOV_Msg *frame, uint64_t) {
            if (frame->CobId != 0x601) return;
            const DOV_Msg first = Frame(0x581, {0x43, 1}), second = Frame(0x581, {0x43, 2});
            ZSim_BusTransmit(bus, &first, self);
            ZSim_BusTransmit(bus, &second, self);
        },
        nullptr, nullptr};
    const uint32_t server = ZSim_AddResponder(1, &answering, nullptr);
    ASSERT_NE(server, 0u);

    const DOV_Msg request = Frame(0x601, {0x40, 0x00, 0x10, 0x00}), other = Frame(0x701, {0x05});
    ASSERT_EQ(CAN_SendMsg(0, 1, &request), ZANDREL_OK);
    ASSERT_EQ(ZSim_BusTransmit(1, &other, 0), ZANDREL_OK); // handed over before the answers exist
    ASSERT_TRUE(WaitFor([] { return CAN_RxMsgCount(0, 2) == 4; }));
    const auto frames = ReceiveAll(0, 2);
    EXPECT_EQ(frames[0].CobId, 0x601u);
    EXPECT_EQ(frames[1].CobId, 0x701u);
    EXPECT_EQ(frames[2].Data[1], 1);
    EXPECT_EQ(frames[3].Data[1], 2);
    const auto answers = ReceiveAll(0, 1); // the sender hears the rest, not itself
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].CobId, 0x701u);
    ZSim_RemoveResponder(server);
}

TEST_F(Wire, AnAnswerStartsWhereTheFrameItAnswersEnded) {
    // A responder that holds the wire thread up while it looks at the request
    // (as a busy machine may) does not delay the answer another device
    // gives: the answer goes on the wire as the request ends.
    OpenPort(0, 1);
    constexpr uint32_t kBitRate = 1000; // 1 ms a bit
    ASSERT_EQ(ZSim_SetBusBitRate(1, kBitRate), ZANDREL_OK);
    static constexpr ZSimResponderOps slow{[](void *, uint32_t, uint8_t, const DOV_Msg *frame, uint64_t) {
                                               if (frame->CobId == 0x601) std::this_thread::sleep_for(60ms);
                                           },
                                           nullptr, nullptr};
    static constexpr ZSimResponderOps answering{
        [](void *, uint32_t self, uint8_t bus, const DOV_Msg *frame, uint64_t) {
            if (frame->CobId != 0x601) return;
            const DOV_Msg answer = Frame(0x581, {0x4F, 0x00, 0x10, 0x00, 0x05});
            ZSim_BusTransmit(bus, &answer, self);
        },
        nullptr, nullptr};
    const uint32_t slow_device = ZSim_AddResponder(1, &slow, nullptr);
    const uint32_t server = ZSim_AddResponder(1, &answering, nullptr);
    Listener listener;
    listener.Attach(1);

    const DOV_Msg request = Frame(0x601, {0x40, 0x00, 0x10, 0x00});
    ASSERT_EQ(CAN_SendMsg(0, 1, &request), ZANDREL_OK);
    ASSERT_TRUE(WaitFor([&] { return listener.Count() == 2; }));
    const auto log = TakeSent(0, 1);
    const auto seen = listener.Frames();
    ASSERT_EQ(log.size(), 1u);
    const uint64_t request_end = log[0].time_us + ZSim_FrameBits(&request) * 1000000ull / kBitRate;
    const uint64_t answer_end = request_end + ZSim_FrameBits(&seen[1].msg) * 1000000ull / kBitRate;
    EXPECT_EQ(seen[1].msg.CobId, 0x581u);
    EXPECT_GE(seen[0].time_us + 1, request_end);
    EXPECT_GE(seen[1].time_us + 1, answer_end);   // never before its own bit time
    EXPECT_LT(seen[1].time_us, answer_end + 40000); // without the 60 ms the slow device took
    ZSim_RemoveResponder(server);
    ZSim_RemoveResponder(slow_device);
}

TEST_F(Wire, APortHearsAFrameOnceItHasPassedAndAWaitEndsThen) {
    OpenPort(0, 1);
    OpenPort(0, 2);
    ASSERT_EQ(ZSim_AttachPort(0, 2, 1), ZANDREL_OK);
    constexpr uint32_t kBitRate = 1000;
    ASSERT_EQ(ZSim_SetBusBitRate(1, kBitRate), ZANDREL_OK);
    const DOV_Msg frame = Frame(0x181, {1, 2});
    ASSERT_EQ(CAN_SendMsg(0, 1, &frame), ZANDREL_OK);
    const uint64_t frame_end = TakeSent(0, 1).at(0).time_us + ZSim_FrameBits(&frame) * 1000000ull / kBitRate;
    // Still on the wire (about 70 ms): nothing to receive yet.
    EXPECT_EQ(CAN_RxMsgCount(0, 2), 0u);
    EXPECT_EQ(ZSim_RxPending(0, 2), 0u);
    // The receiver's wait ends once the last bit has passed, not at its time-out.
    constexpr uint32_t kTimeoutMs = 20000;
    ASSERT_EQ(ZDR_WaitRx(0, 2, kTimeoutMs), ZANDREL_OK);
    const uint64_t woken = ZSim_Now();
    EXPECT_GE(woken + 1, frame_end);
    EXPECT_LT(woken, frame_end + kTimeoutMs * 1000ull / 2);
    const auto frames = ReceiveAll(0, 2);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(SameRecord(frames[0], frame));
}

TEST_F(Wire, SendersOnManyThreadsKeepTheirOrder) {
    OpenPort(0, 1);
    OpenPort(0, 2);
    OpenPort(1, 1);
    ASSERT_EQ(ZSim_AttachPort(0, 2, 1), ZANDREL_OK);
    ASSERT_EQ(ZSim_AttachPort(1, 1, 1), ZANDREL_OK);
    ASSERT_EQ(ZSim_SetBusBitRate(1, 1000000), ZANDREL_OK);
    constexpr int kSenders = 3;
    constexpr int kFramesEach = 150;
    std::atomic<bool> done{false};
    std::thread rate_changer([&] { // changes of the rate never break the order
        for (uint32_t rate = 250000; !done; rate = rate == 250000 ? 2000000 : 250000) {
            ZSim_SetBusBitRate(1, rate);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([s] {
            for (int i = 0; i < kFramesEach; ++i) {
                const DOV_Msg msg = Frame(0x300 + s, {uint8_t(i)});
                if (s == 2) ASSERT_EQ(ZSim_BusTransmit(1, &msg, 0), ZANDREL_OK); // a device's frames
                else ASSERT_EQ(CAN_SendMsg(0, uint8_t(1 + s), &msg), ZANDREL_OK);
            }
        });
    for (auto &sender : senders) sender.join();
    std::vector<DOV_Msg> received;
    ASSERT_TRUE(WaitFor([&] {
        for (const DOV_Msg &msg : ReceiveAll(1, 1)) received.push_back(msg);
        return received.size() == size_t(kSenders * kFramesEach);
    }));
    done = true;
    rate_changer.join();
    int next[kSenders] = {};
    for (const DOV_Msg &msg : received) {
        const int sender = int(msg.CobId) - 0x300;
        ASSERT_TRUE(sender >= 0 && sender < kSenders);
        ASSERT_EQ(msg.Data[0], next[sender]);
        ++next[sender];
    }
}

TEST_F(Wire, AFullTransmitQueueRefusesTheFrameAndResetDropsTheQueue) {
    OpenPort(0, 1);
    OpenPort(0, 2);
    ASSERT_EQ(ZSim_AttachPort(0, 2, 1), ZANDREL_OK);
    ASSERT_EQ(ZSim_SetBusBitRate(1, 1), ZANDREL_OK); // nothing leaves the queue during the test
    const DOV_Msg msg = Frame(0x181, {1});
    for (uint32_t i = 0; i < ZSIM_TX_QUEUE_DEPTH; ++i) ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK);
    EXPECT_EQ(CAN_SendMsg(0, 1, &msg), ZSIM_ERR_TX_FULL);
    EXPECT_EQ(ZSim_SentCount(0, 1), ZSIM_TX_QUEUE_DEPTH); // the refused frame is not logged
    // Other senders have queues of their own: another port, the devices.
    EXPECT_EQ(CAN_SendMsg(0, 2, &msg), ZANDREL_OK);
    for (uint32_t i = 0; i < ZSIM_TX_QUEUE_DEPTH; ++i) ASSERT_EQ(ZSim_BusTransmit(1, &msg, 0), ZANDREL_OK);
    EXPECT_EQ(ZSim_BusTransmit(1, &msg, 0), ZSIM_ERR_TX_FULL);
    EXPECT_EQ(CAN_RxMsgCount(0, 2), 0u);

    // Reset drops what waits; nothing of it reaches the new world.
    ZSim_Reset();
    OpenPort(0, 1);
    OpenPort(0, 2);
    ASSERT_EQ(ZSim_AttachPort(0, 2, 1), ZANDREL_OK);
    ASSERT_EQ(ZSim_SetBusBitRate(1, 1000000), ZANDREL_OK);
    const DOV_Msg fresh = Frame(0x182, {2});
    ASSERT_EQ(CAN_SendMsg(0, 1, &fresh), ZANDREL_OK);
    // Frames go on the wire in the order they were handed over: anything
    // left from before the reset would have come before this one.
    ASSERT_TRUE(WaitFor([] { return CAN_RxMsgCount(0, 2) >= 1; }));
    const auto frames = ReceiveAll(0, 2);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].CobId, 0x182u);
}

} // namespace
} // namespace zandrel::test

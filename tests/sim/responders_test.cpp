// Responders: the devices on a bus. They see traffic, answer from their
// callbacks, tick on the simulation clock, and are gone for good once removed.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "sim_test_support.h"

namespace zandrel::test {
namespace {

using namespace std::chrono_literals;

// A responder that records what it sees and may answer through `answer`.
// Callbacks may run before ZSim_AddResponder returns, so they use the id they
// are given. Like every owner, it removes its responder before it goes away.
struct Recorder {
    Recorder() = default;
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    ~Recorder() { ZSim_RemoveResponder(id); }

    std::function<void(Recorder &, uint32_t self, uint8_t bus, const DOV_Msg &)> answer;
    std::function<void(Recorder &, uint32_t self, uint8_t bus)> on_tick;
    uint32_t id = 0; // for the test's thread only
    std::mutex mutex;
    std::vector<DOV_Msg> seen;
    std::atomic<int> ticks{0};
    std::atomic<int> removals{0};

    uint32_t Attach(uint8_t bus, bool ticking = false) {
        id = ZSim_AddResponder(bus, ticking ? &kTickingOps : &kOps, this);
        return id;
    }
    std::vector<DOV_Msg> Seen() {
        std::lock_guard lock(mutex);
        return seen;
    }

    static void OnFrame(void *context, uint32_t responder, uint8_t bus, const DOV_Msg *frame, uint64_t) {
        auto &self = *static_cast<Recorder *>(context);
        {
            std::lock_guard lock(self.mutex);
            self.seen.push_back(*frame);
        }
        if (self.answer) self.answer(self, responder, bus, *frame);
    }
    static void OnTick(void *context, uint32_t responder, uint8_t bus, uint64_t) {
        auto &self = *static_cast<Recorder *>(context);
        ++self.ticks;
        if (self.on_tick) self.on_tick(self, responder, bus);
    }
    static void OnRemove(void *context) { ++static_cast<Recorder *>(context)->removals; }

    static constexpr ZSimResponderOps kOps{OnFrame, nullptr, OnRemove};
    static constexpr ZSimResponderOps kTickingOps{OnFrame, OnTick, OnRemove};
};

template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 2s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

using Responders = SimWorld;

TEST_F(Responders, SeeTheTrafficOfTheirBusExceptTheirOwn) {
    OpenPort(0, 1);
    Recorder on_bus1, on_bus2;
    ASSERT_NE(on_bus1.Attach(1), 0u);
    ASSERT_NE(on_bus2.Attach(2), 0u);
    const DOV_Msg from_port = Frame(0x181, {1}), own = Frame(0x182, {2}), other = Frame(0x183, {3});
    ASSERT_EQ(CAN_SendMsg(0, 1, &from_port), ZANDREL_OK);
    ASSERT_EQ(ZSim_BusTransmit(1, &own, on_bus1.id), ZANDREL_OK);
    ASSERT_EQ(ZSim_BusTransmit(1, &other, 0), ZANDREL_OK);

    const auto seen = on_bus1.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(SameRecord(seen[0], from_port));
    EXPECT_TRUE(SameRecord(seen[1], other));
    EXPECT_TRUE(on_bus2.Seen().empty());
    const auto received = ReceiveAll(0, 1); // devices' frames reach the port
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(SameRecord(received[0], own));
    EXPECT_TRUE(SameRecord(received[1], other));
    EXPECT_EQ(ZSim_SentCount(0, 1), 1u); // device frames are in no port's log
}

TEST_F(Responders, AnswersFromACallbackFollowTheFrameInOrder) {
    OpenPort(0, 1);
    Recorder server, listener;
    server.answer = [](Recorder &, uint32_t self, uint8_t bus, const DOV_Msg &frame) {
        if (frame.CobId != 0x601) return;
        const DOV_Msg first = Frame(0x581, {0x43, 1}), second = Frame(0x581, {0x43, 2});
        EXPECT_EQ(ZSim_BusTransmit(bus, &first, self), ZANDREL_OK);
        EXPECT_EQ(ZSim_BusTransmit(bus, &second, self), ZANDREL_OK);
    };
    server.Attach(1);
    listener.Attach(1);

    const DOV_Msg request = Frame(0x601, {0x40, 0x00, 0x10, 0x00});
    ASSERT_EQ(CAN_SendMsg(0, 1, &request), ZANDREL_OK);
    // Delivered before CAN_SendMsg returned.
    const auto answers = ReceiveAll(0, 1);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].Data[1], 1);
    EXPECT_EQ(answers[1].Data[1], 2);
    // Every device saw the request before the answers; the server not its own.
    const auto heard = listener.Seen();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].CobId, 0x601u);
    EXPECT_EQ(heard[1].Data[1], 1);
    EXPECT_EQ(heard[2].Data[1], 2);
    EXPECT_EQ(server.Seen().size(), 1u);
}

TEST_F(Responders, AnswersMayProvokeFurtherAnswers) {
    OpenPort(0, 1);
    // Two devices counting up in turns: each answers the other's frame.
    Recorder even, odd;
    const auto count_on = [](uint32_t parity) {
        return [parity](Recorder &, uint32_t self, uint8_t bus, const DOV_Msg &frame) {
            if (frame.CobId % 2 != parity || frame.CobId >= 0x10A) return;
            const DOV_Msg next = Frame(frame.CobId + 1);
            ZSim_BusTransmit(bus, &next, self);
        };
    };
    even.answer = count_on(0);
    odd.answer = count_on(1);
    even.Attach(1);
    odd.Attach(1);
    const DOV_Msg start = Frame(0x100);
    ASSERT_EQ(CAN_SendMsg(0, 1, &start), ZANDREL_OK);
    const auto frames = ReceiveAll(0, 1);
    ASSERT_EQ(frames.size(), 10u);
    for (uint32_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].CobId, 0x101 + i);
}

TEST_F(Responders, TickAboutEveryMillisecondUntilRemoved) {
    OpenPort(0, 1);
    Recorder ticker;
    ticker.on_tick = [](Recorder &recorder, uint32_t self, uint8_t bus) {
        if (recorder.ticks == 1) {
            const DOV_Msg hello = Frame(0x701, {0});
            ZSim_BusTransmit(bus, &hello, self);
        }
    };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(ticker.Attach(1, true), 0u);
    ASSERT_TRUE(WaitFor([&] { return ticker.ticks >= 20; }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 15ms); // about 1 ms apart, with slack for busy machines
    EXPECT_EQ(CAN_RxMsgCount(0, 1), 1u);

    // A witness on the same clock: once it has ticked twice more, a removed
    // ticker still in the clock's list would have ticked too.
    Recorder witness;
    ASSERT_NE(witness.Attach(1, true), 0u);
    ASSERT_TRUE(WaitFor([&] { return witness.ticks >= 1; }));
    ZSim_RemoveResponder(ticker.id);
    EXPECT_EQ(ticker.removals, 1);
    const int ticks = ticker.ticks;
    const int witnessed = witness.ticks;
    ASSERT_TRUE(WaitFor([&] { return witness.ticks >= witnessed + 2; }));
    EXPECT_EQ(ticker.ticks, ticks);
    ZSim_RemoveResponder(ticker.id); // a second removal is ignored
    EXPECT_EQ(ticker.removals, 1);
}

TEST_F(Responders, RemovalWaitsForACallbackInProgress) {
    OpenPort(0, 1);
    std::atomic<bool> entered{false}, left{false};
    Recorder slow;
    slow.answer = [&](Recorder &, uint32_t, uint8_t, const DOV_Msg &) {
        entered = true;
        std::this_thread::sleep_for(30ms);
        left = true;
    };
    slow.Attach(1);
    std::thread sender([] {
        const DOV_Msg msg = Frame(0x80);
        CAN_SendMsg(0, 1, &msg);
    });
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    ZSim_RemoveResponder(slow.id);
    EXPECT_TRUE(left);
    EXPECT_EQ(slow.removals, 1);
    sender.join();
}

TEST_F(Responders, NoCallbackAfterRemovalReturnsWhileTrafficFlows) {
    OpenPort(0, 1);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const DOV_Msg msg = Frame(0x80);
        while (!stop) CAN_SendMsg(0, 1, &msg);
    });
    std::atomic<int> late_calls{0};
    for (int round = 0; round < 50; ++round) {
        Recorder device;
        std::atomic<bool> gone{false};
        device.answer = [&](Recorder &, uint32_t, uint8_t, const DOV_Msg &) { late_calls += gone ? 1 : 0; };
        device.on_tick = [&](Recorder &, uint32_t, uint8_t) { late_calls += gone ? 1 : 0; };
        device.Attach(1, round % 2 == 0);
        std::this_thread::sleep_for(1ms);
        ZSim_RemoveResponder(device.id);
        gone = true;
    }
    stop = true;
    sender.join();
    EXPECT_EQ(late_calls, 0);
}

TEST_F(Responders, ResetRemovesEveryResponder) {
    Recorder a, b, ticker;
    a.Attach(1);
    b.Attach(64);
    ticker.Attach(3, true);
    ASSERT_TRUE(WaitFor([&] { return ticker.ticks > 0; }));
    ZSim_Reset();
    EXPECT_EQ(a.removals, 1);
    EXPECT_EQ(b.removals, 1);
    EXPECT_EQ(ticker.removals, 1);
    const int ticks = ticker.ticks;
    OpenPort(0, 1);
    const DOV_Msg msg = Frame(0x80);
    ASSERT_EQ(CAN_SendMsg(0, 1, &msg), ZANDREL_OK); // an instant bus: shown before it returns
    EXPECT_TRUE(a.Seen().empty());
    // The clock starts again with the next ticking responder; the removed
    // ticker is not among those it ticks.
    Recorder again;
    again.Attach(3, true);
    EXPECT_TRUE(WaitFor([&] { return again.ticks >= 2; }));
    EXPECT_EQ(ticker.ticks, ticks);
}

TEST_F(Responders, AttachChecksItsArguments) {
    Recorder r;
    EXPECT_EQ(ZSim_AddResponder(0, &Recorder::kOps, &r), 0u);
    EXPECT_EQ(ZSim_AddResponder(65, &Recorder::kOps, &r), 0u);
    EXPECT_EQ(ZSim_AddResponder(1, nullptr, &r), 0u);
    const uint32_t first = ZSim_AddResponder(1, &Recorder::kOps, &r);
    ZSim_RemoveResponder(first);
    r.id = ZSim_AddResponder(1, &Recorder::kOps, &r);
    EXPECT_GT(r.id, first); // ids are not reused
    DOV_Msg msg = Frame(1);
    EXPECT_EQ(ZSim_BusTransmit(0, &msg, 0), ZSIM_ERR_BAD_BUS);
    EXPECT_EQ(ZSim_BusTransmit(1, nullptr, 0), ZANDREL_ERR_NULL);
}

TEST_F(Responders, CallbacksOfOneResponderNeverOverlapAndMayCallTheDriver) {
    OpenPort(0, 1);
    OpenPort(0, 2);
    ASSERT_EQ(ZSim_AttachPort(0, 2, 1), ZANDREL_OK);
    std::atomic<int> inside{0}, overlaps{0};
    const auto body = [&] {
        if (++inside > 1) ++overlaps;
        CAN_RxMsgCount(0, 1); // entry points and control are usable from here
        ZSim_SentCount(0, 1);
        std::this_thread::yield();
        --inside;
    };
    Recorder device;
    device.answer = [&](Recorder &, uint32_t, uint8_t, const DOV_Msg &) { body(); };
    device.on_tick = [&](Recorder &, uint32_t, uint8_t) { body(); };
    device.Attach(1, true);
    std::vector<std::thread> senders;
    for (uint8_t port : {1, 2})
        senders.emplace_back([port] {
            const DOV_Msg msg = Frame(0x200 + port);
            for (int i = 0; i < 300; ++i) CAN_SendMsg(0, port, &msg);
        });
    for (auto &sender : senders) sender.join();
    EXPECT_EQ(device.Seen().size(), 600u);
    EXPECT_EQ(overlaps, 0);
}

} // namespace
} // namespace zandrel::test

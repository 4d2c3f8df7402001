// The optional reception signal (ZDR_WaitRx / ZDR_WakeRx) on simulated
// ports: every path that files a frame ends a wait, a wake ends it or the
// next one, time-outs run out, and ports that cannot receive answer at once.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "sim_test_support.h"

namespace zandrel::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Far longer than anything the tests wait for: a wait that ends for its
// time-out instead of the event shows in the elapsed time.
constexpr uint32_t kLongWaitMs = 20000;
constexpr auto kClearlyEarly = 10s;

struct WaitOutcome {
    uint16_t code;
    Clock::duration took;
};

// A ZDR_WaitRx running on its own thread, as the master's receive thread
// runs it. `state` names the thread's entry in /proc where there is one.
struct PendingWait {
    std::future<WaitOutcome> outcome;
    std::filesystem::path state;

    WaitOutcome get() { return outcome.get(); }
};

PendingWait StartWait(uint8_t board, uint8_t port, uint32_t timeout_ms = kLongWaitMs) {
    std::promise<std::filesystem::path> named;
    std::future<std::filesystem::path> name = named.get_future();
    PendingWait wait;
    wait.outcome = std::async(std::launch::async, [=, named = std::move(named)]() mutable {
        std::error_code none;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/thread-self", none);
        named.set_value(none ? std::filesystem::path() : "/proc" / self / "stat");
        const auto start = Clock::now();
        const uint16_t code = ZDR_WaitRx(board, port, timeout_ms);
        return WaitOutcome{code, Clock::now() - start};
    });
    wait.state = name.get();
    return wait;
}

// Returns once the waiting thread sleeps (the system says so in /proc), so
// that the notification path is what ends its wait: true then. Without
// /proc it returns false at once: the wait may then begin after the
// trigger, which must end it all the same.
bool LetWaiterBlock(const PendingWait &wait) {
    if (wait.state.empty()) return false;
    for (;;) {
        std::ifstream stat(wait.state);
        std::string line;
        if (!std::getline(stat, line)) return false; // the thread has ended already
        // pid (name) state ...: the state follows the name's closing bracket.
        const std::size_t name_end = line.rfind(')');
        if (name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S') return true;
        std::this_thread::yield();
    }
}

class ReceptionSignal : public SimWorld {
protected:
    void SetUp() override {
        SimWorld::SetUp();
        OpenPort(0, 1);
        OpenPort(0, 2);
        ASSERT_EQ(ZSim_AttachPort(0, 2, ZSim_PortBus(0, 1)), ZANDREL_OK); // both ports on one bus
    }
};

struct Trigger {
    const char *name;
    std::function<void()> fire;
    uint16_t expected; // 0: a frame waits; ZANDREL_ERR_RX_EMPTY: woken with nothing
};

TEST_F(ReceptionSignal, EveryWayAFrameArrivesEndsTheWait) {
    const DOV_Msg frame = Frame(0x181, {1, 2, 3});
    const std::vector<Trigger> triggers = {
        {"device frame on the bus", [&] { ASSERT_EQ(ZSim_BusTransmit(ZSim_PortBus(0, 1), &frame, 0), ZANDREL_OK); }, 0},
        {"injected frame", [&] { ASSERT_EQ(ZSim_InjectFrame(0, 1, &frame), ZANDREL_OK); }, 0},
        {"another port's frame, instant bus", [&] { ASSERT_EQ(CAN_SendMsg(0, 2, &frame), ZANDREL_OK); }, 0},
        {"another port's frame, timed bus (wire thread)",
         [&] {
             ASSERT_EQ(ZSim_SetBusBitRate(ZSim_PortBus(0, 1), 10000), ZANDREL_OK); // ~10 ms on the wire
             ASSERT_EQ(CAN_SendMsg(0, 2, &frame), ZANDREL_OK);
         },
         0},
        {"wake", [] { ASSERT_EQ(ZDR_WakeRx(0, 1), ZANDREL_OK); }, ZANDREL_ERR_RX_EMPTY},
    };
    for (const Trigger &trigger : triggers) {
        SCOPED_TRACE(trigger.name);
        ASSERT_EQ(CAN_ClearSoftBuffer(0, 1), ZANDREL_OK);
        ASSERT_EQ(ZSim_SetBusBitRate(ZSim_PortBus(0, 1), 0), ZANDREL_OK);
        auto wait = StartWait(0, 1);
        LetWaiterBlock(wait);
        trigger.fire();
        const WaitOutcome outcome = wait.get();
        EXPECT_EQ(outcome.code, trigger.expected);
        EXPECT_LT(outcome.took, kClearlyEarly);
        // A wait never takes the frame: it is still there to receive.
        EXPECT_EQ(CAN_RxMsgCount(0, 1), trigger.expected == 0 ? 1 : 0);
    }
}

TEST_F(ReceptionSignal, AFilteredFrameDoesNotEndTheWait) {
    const auto config = Config(0x100, 0x0FF); // only 0x100..0x1FF
    ASSERT_EQ(CAN_Config(0, 1, config.data()), ZANDREL_OK);
    const DOV_Msg filtered = Frame(0x281);
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &filtered), ZANDREL_OK);
    const auto start = Clock::now();
    EXPECT_EQ(ZDR_WaitRx(0, 1, 50), ZANDREL_ERR_RX_EMPTY);
    EXPECT_GE(Clock::now() - start, 50ms);
}

TEST_F(ReceptionSignal, AWakeIsPendingOnceAndConsumedByTheWaitItEnds) {
    // Two wakes while nobody waits leave one pending wake, not two.
    ASSERT_EQ(ZDR_WakeRx(0, 1), ZANDREL_OK);
    ASSERT_EQ(ZDR_WakeRx(0, 1), ZANDREL_OK);
    const auto start = Clock::now();
    EXPECT_EQ(ZDR_WaitRx(0, 1, kLongWaitMs), ZANDREL_ERR_RX_EMPTY);
    EXPECT_LT(Clock::now() - start, kClearlyEarly);

    const auto second = Clock::now();
    EXPECT_EQ(ZDR_WaitRx(0, 1, 40), ZANDREL_ERR_RX_EMPTY);
    EXPECT_GE(Clock::now() - second, 40ms);

    // A zero time-out only asks, and consumes a pending wake too.
    ASSERT_EQ(ZDR_WakeRx(0, 1), ZANDREL_OK);
    EXPECT_EQ(ZDR_WaitRx(0, 1, 0), ZANDREL_ERR_RX_EMPTY);
    const auto third = Clock::now();
    EXPECT_EQ(ZDR_WaitRx(0, 1, 40), ZANDREL_ERR_RX_EMPTY);
    EXPECT_GE(Clock::now() - third, 40ms);
}

TEST_F(ReceptionSignal, WaitingFramesAnswerAtOnceAndAWakeForOnePortLeavesTheOthers) {
    const DOV_Msg frame = Frame(0x701, {0x05});
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &frame), ZANDREL_OK);
    EXPECT_EQ(ZDR_WaitRx(0, 1, 0), ZANDREL_OK);
    EXPECT_EQ(ZDR_WaitRx(0, 1, kLongWaitMs), ZANDREL_OK);
    EXPECT_EQ(CAN_RxMsgCount(0, 1), 1);

    ASSERT_EQ(ZDR_WakeRx(0, 1), ZANDREL_OK);
    const auto start = Clock::now();
    EXPECT_EQ(ZDR_WaitRx(0, 2, 40), ZANDREL_ERR_RX_EMPTY);
    EXPECT_GE(Clock::now() - start, 40ms);
}

TEST_F(ReceptionSignal, ClosingTheBoardOrResettingTheWorldEndsTheWait) {
    for (const bool by_reset : {false, true}) {
        SCOPED_TRACE(by_reset ? "ZSim_Reset" : "CAN_CloseBoard");
        if (by_reset) OpenPort(0, 1);
        auto wait = StartWait(0, 1);
        const bool waiting = LetWaiterBlock(wait);
        if (by_reset) ZSim_Reset();
        else ASSERT_EQ(CAN_CloseBoard(0), ZANDREL_OK);
        const WaitOutcome outcome = wait.get();
        // A wait that only began afterwards finds the board inactive.
        if (waiting) EXPECT_EQ(outcome.code, ZANDREL_ERR_RX_EMPTY);
        else EXPECT_TRUE(outcome.code == ZANDREL_ERR_RX_EMPTY || outcome.code == ZANDREL_ERR_NOT_ACTIVE) << outcome.code;
        EXPECT_LT(outcome.took, kClearlyEarly);
    }
}

TEST_F(ReceptionSignal, PortsThatCannotReceiveAnswerAtOnce) {
    ASSERT_EQ(CAN_ActiveBoard(1), ZANDREL_OK); // active, port 3 never initialised
    struct Case {
        uint8_t board, port;
        uint16_t wait_code, wake_code;
    };
    const Case cases[] = {
        {8, 1, ZANDREL_ERR_NO_BOARD, ZANDREL_ERR_NO_BOARD},   // no such board
        {2, 1, ZANDREL_ERR_NO_BOARD, ZANDREL_ERR_NO_BOARD},   // not fitted
        {0, 0, ZANDREL_ERR_BAD_PORT, ZANDREL_ERR_BAD_PORT},
        {0, 5, ZANDREL_ERR_BAD_PORT, ZANDREL_ERR_BAD_PORT},
        {1, 3, ZANDREL_ERR_PORT_NOT_INIT, ZANDREL_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "board " << int(c.board) << " port " << int(c.port));
        const auto start = Clock::now();
        EXPECT_EQ(ZDR_WaitRx(c.board, c.port, kLongWaitMs), c.wait_code);
        EXPECT_LT(Clock::now() - start, kClearlyEarly);
        EXPECT_EQ(ZDR_WakeRx(c.board, c.port), c.wake_code);
    }
    ASSERT_EQ(CAN_CloseBoard(1), ZANDREL_OK);
    EXPECT_EQ(ZDR_WaitRx(1, 1, kLongWaitMs), ZANDREL_ERR_NOT_ACTIVE);
}

// A receive thread that sleeps on the signal takes every frame of three
// senders while a fourth thread wakes it at random; run under TSan in CI.
TEST_F(ReceptionSignal, AReceiverOnTheSignalKeepsUpWithSendersAndWakes) {
    constexpr int kSenders = 3;
    constexpr int kFramesEach = 2000;
    std::atomic<bool> done{false};
    std::vector<DOV_Msg> received;
    std::thread receiver([&] {
        DOV_Msg msg{};
        while (!done || CAN_RxMsgCount(0, 1) > 0) {
            const uint16_t code = ZDR_WaitRx(0, 1, 100);
            ASSERT_TRUE(code == ZANDREL_OK || code == ZANDREL_ERR_RX_EMPTY) << code;
            while (CAN_ReceiveMsg(0, 1, &msg) == ZANDREL_OK) received.push_back(msg);
        }
    });
    std::thread waker([&] {
        while (!done) {
            ZDR_WakeRx(0, 1);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([s] {
            for (int i = 0; i < kFramesEach; ++i) {
                const DOV_Msg msg = Frame(0x200 + s, {uint8_t(i), uint8_t(i >> 8)});
                ASSERT_EQ(s == 0 ? CAN_SendMsg(0, 2, &msg) : ZSim_BusTransmit(ZSim_PortBus(0, 1), &msg, 0),
                          ZANDREL_OK);
            }
        });
    }
    for (auto &sender : senders) sender.join();
    done = true;
    waker.join();
    receiver.join();

    EXPECT_EQ(received.size() + ZSim_RxOverruns(0, 1), size_t(kSenders * kFramesEach));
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

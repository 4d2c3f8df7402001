// One pass of the guarding loop over a port's nodes: the life test before the
// request, the life-guard record and frame, refused requests, tick wrap-around.
#include <cstring>
#include <mutex>

#include "manual_clock.h"
#include "master/network/emergency.h"
#include "master/network/guarding.h"
#include "master/runtime/message_buffers.h"
#include "master/runtime/port.h"
#include "platform/platform.h"
#include "sim_fixture.h"

namespace tarnvik::test {
namespace {

constexpr uint8_t kId = 5;

class GuardingPass : public SimulatedBoard {
protected:
    void SetUp() override {
        SimulatedBoard::SetUp();
        Master().use_clock(&clock);
        StartMaster(0, 1, pa);
        {
            std::lock_guard lock(Master().lists_mutex());
            Master().nodes().insert(kId, kNmtPreOperational);
        }
        Master().nodes().bitmap().set(kId);
        node = Master().nodes().find(kId);
        node->EmcyCobId = 0x85;
        TakeSent(0, 1);
    }
    static Port &Master() { return PortOf({0, 1}); }
    void TearDown() override {
        SimulatedBoard::TearDown();
        Master().use_clock(nullptr);
    }
    MessageBufferSet &Buffers() { return *Master().buffers(); }
    void Pass() { RunGuardingPass(Master()); }
    // Guards the node as if its last reply and request were `reply_age` and
    // `request_age` ms ago.
    void Guard(uint32_t period, uint32_t life_time, uint32_t reply_age, uint32_t request_age) {
        const uint32_t now = clock.now();
        node->LastGuardReply = now - reply_age;
        node->LastGuardRequest = now - request_age;
        node->LifeTime = life_time;
        node->GuardPeriod = period;
    }
    static bool IsLifeGuardFrame(const DOV_Msg &msg, uint32_t cob_id) {
        const uint8_t expected[8] = {0x30, 0x81, 0x11, 0x07, 0, 0, 0, 0};
        return msg.CobId == cob_id && msg.Format == (cob_id > 0x7FF ? 1 : 0) && msg.Rtr == 0 && msg.Dlc == 8 &&
               std::memcmp(msg.Data, expected, 8) == 0;
    }

    NodeRecord *node = nullptr;
    ManualClock clock{5000};
};

TEST_F(GuardingPass, TheLifeTestComesBeforeTheRequest) {
    struct Case {
        const char *what;
        uint32_t period, life_time, reply_age, request_age;
        bool request, lost;
    };
    for (Case c : {Case{"not guarded", 0, 300, 1000, 1000, false, false},
                   Case{"request due", 100, 300, 10, 100, true, false},
                   Case{"request not due", 100, 300, 10, 50, false, false},
                   Case{"life time nearly reached", 100, 300, 290, 100, true, false},
                   // A lost node gets no further request.
                   Case{"life time reached", 100, 300, 300, 100, false, true}}) {
        SCOPED_TRACE(c.what);
        Guard(c.period, c.life_time, c.reply_age, c.request_age);
        const uint32_t before = clock.now();
        Pass();
        const std::vector<ZSimFrame> sent = TakeSent(0, 1);
        ASSERT_EQ(sent.size(), (c.request || c.lost) ? 1u : 0u);
        if (c.request) {
            EXPECT_EQ(sent[0].msg.CobId, 0x705u);
            EXPECT_EQ(sent[0].msg.Rtr, 1);
            EXPECT_EQ(sent[0].msg.Dlc, 0);
            EXPECT_LE(node->LastGuardRequest.load() - before, clock.now() - before);
        }
        if (c.lost) {
            EXPECT_TRUE(IsLifeGuardFrame(sent[0].msg, 0x85));
            EXPECT_EQ(node->GuardPeriod.load(), 0u);  // guarding of the node ends
            DOV_Msg record{};
            ASSERT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_OK);
            EXPECT_TRUE(IsLifeGuardFrame(record, 0x85));
        }
        DOV_Msg none{};
        EXPECT_EQ(DOV_ReadEMCY(pa.data(), &none), DOV_ERR_NO_EMCY);
    }
}

TEST_F(GuardingPass, ANodeWithoutEmcyCobIdIsReportedButSendsNoNmtFrame) {
    node->EmcyCobId = 0;
    Guard(100, 300, 1000, 1000);
    Pass();
    EXPECT_TRUE(TakeSent(0, 1).empty());  // nothing on COB-ID 0, the NMT identifier
    DOV_Msg record{};
    ASSERT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_OK);
    EXPECT_TRUE(IsLifeGuardFrame(record, 0));
}

TEST_F(GuardingPass, ARefusedRequestIsTriedAgainInTheNextPass) {
    Guard(100, 300, 10, 200);
    const uint32_t last_request = node->LastGuardRequest;
    ZSim_FailNext(ZSIM_CAN_SendMsg, ZANDREL_ERR_NOT_CONFIGURED);
    Pass();
    EXPECT_EQ(node->LastGuardRequest.load(), last_request);
    Pass();
    EXPECT_NE(node->LastGuardRequest.load(), last_request);
    const std::vector<ZSimFrame> sent = TakeSent(0, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].msg.CobId, 0x705u);
}

TEST_F(GuardingPass, ALossIsNotFiledAgainWhileTheNewestRecordSaysSo) {
    auto lose = [&] {
        Guard(100, 300, 1000, 1000);
        Pass();
        return TakeSent(0, 1).size();
    };
    EXPECT_EQ(lose(), 1u);
    // Lost again with the identical record newest in the ring, read or not:
    // neither a record nor a frame.
    EXPECT_EQ(lose(), 0u);
    DOV_Msg record{};
    ASSERT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_OK);
    EXPECT_EQ(lose(), 0u);
    EXPECT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_ERR_NO_EMCY);

    // Another emergency in between: the next loss is reported.
    DOV_Msg other{};
    other.CobId = 0x82;
    other.Dlc = 8;
    Buffers().file_emergency(other);
    EXPECT_EQ(lose(), 1u);
    // A 29-bit EMCY COB-ID makes a record in the extended format.
    node->EmcyCobId = 0x1000085;
    Guard(100, 300, 1000, 1000);
    Pass();
    const std::vector<ZSimFrame> sent = TakeSent(0, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(IsLifeGuardFrame(sent[0].msg, 0x1000085));
    int records = 0;
    while (DOV_ReadEMCY(pa.data(), &record) == DOV_OK) ++records;
    EXPECT_EQ(records, 3);
    EXPECT_TRUE(IsLifeGuardFrame(record, 0x1000085));
}

TEST_F(GuardingPass, TimesAreCountedAcrossTheTickWrap) {
    // Reply and request 32 ms ago, before the tick count wrapped.
    clock.advance(0xFFFFFFFFu - clock.now() + 17);
    ASSERT_EQ(clock.now(), 16u);
    node->LastGuardReply = 0xFFFFFFF0;
    node->LastGuardRequest = 0xFFFFFFF0;
    node->LifeTime = 300;
    node->GuardPeriod = 20;
    Pass();
    EXPECT_EQ(node->GuardPeriod.load(), 20u);  // alive
    const std::vector<ZSimFrame> sent = TakeSent(0, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].msg.CobId, 0x705u);
}

} // namespace
} // namespace tarnvik::test

// Filing received frames into the message buffer set, and the rings' rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "manual_clock.h"
#include "master/runtime/frame.h"
#include "master/runtime/port.h"
#include "master/runtime/port_records.h"
#include "master/runtime/receive_loop.h"
#include "platform/platform.h"

namespace tarnvik::test {
namespace {

DOV_Msg Frame(uint32_t cob_id, uint8_t d0 = 0) {
    DOV_Msg msg{};
    msg.CobId = cob_id;
    msg.Dlc = 1;
    msg.Data[0] = d0;
    return msg;
}

class ReceiveDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        port.use_clock(&clock);
        std::lock_guard lock(port.lists_mutex());
        ASSERT_TRUE(port.nodes().insert_sentinel());
        ASSERT_EQ(port.registry().add(0, kKindSentinel, 0), DOV_OK);
        port.nodes().insert(3, 0);
        port.nodes().bitmap().set(3);
    }
    void Dispatch(const DOV_Msg &msg) { DispatchFrame(port, *buffers, msg); }

    ManualClock clock{5000};
    Port port{PortAddress{0, 1}};
    std::unique_ptr<MessageBufferSet> buffers = std::make_unique<MessageBufferSet>();
};

TEST_F(ReceiveDispatch, FilesByCobIdRangeNodeBitmapAndRegistry) {
    ASSERT_EQ(RegisterCobId(port, 3, kKindEmcy, 0x83), DOV_OK);
    ASSERT_EQ(RegisterCobId(port, 3, kKindTxPdo + 0, 0x183), DOV_OK);
    ASSERT_EQ(RegisterCobId(port, 3, kKindTime, 0x580), DOV_OK);
    ASSERT_EQ(RegisterCobId(port, 3, kKindRxPdo + 5, 0x700), DOV_OK);

    struct Case {
        uint32_t cob_id;
        int sdo, node, registered, emergency;
    };
    // Frames of unknown nodes are dropped without a registry look-up; 0x580
    // and 0x700 are looked up like any other identifier; COB-ID 0 matches the
    // registry's sentinel.
    for (Case c : {Case{0x583, 1, 0, 0, 0}, {0x584, 0, 0, 0, 0}, {0x703, 0, 1, 0, 0}, {0x77F, 0, 0, 0, 0},
                   {0x83, 0, 0, 0, 1}, {0x183, 0, 0, 1, 0}, {0x580, 0, 0, 1, 0}, {0x700, 0, 0, 1, 0},
                   {0, 0, 0, 1, 0}, {0x184, 0, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cob_id);
        buffers = std::make_unique<MessageBufferSet>();
        Dispatch(Frame(c.cob_id));
        EXPECT_EQ(buffers->SdoResponses.unread(), uint32_t(c.sdo));
        EXPECT_EQ(buffers->NodeReplies.unread(), uint32_t(c.node));
        EXPECT_EQ(buffers->RegisteredFrames.unread(), uint32_t(c.registered));
        EXPECT_EQ(buffers->PdoResponses.count(), uint32_t(c.registered));
        EXPECT_EQ(buffers->Emergencies.unread(), uint32_t(c.emergency));
    }
}

TEST_F(ReceiveDispatch, FormatsRemoteFramesAndBytesBeyondTheDlc) {
    ASSERT_EQ(RegisterCobId(port, 3, kKindTxPdo + 0, 0x183), DOV_OK);
    ASSERT_EQ(RegisterCobId(port, 3, kKindTxPdo + 1, 0x12345), DOV_OK);
    ASSERT_EQ(RegisterCobId(port, 3, kKindEmcy, 0x83), DOV_OK);
    struct Case {
        const char *what;
        uint32_t cob_id;
        uint8_t format, rtr, dlc;
        int sdo, registered;
    };
    // An identifier of one format is not the same number in the other: a
    // 29-bit frame on 0x583 or 0x183 is neither an SDO answer nor that PDO,
    // and no 11-bit frame has an identifier above 0x7FF. Remote frames and
    // frames without data answer no SDO request.
    for (const Case &c : {
             Case{"SDO answer", 0x583, 0, 0, 8, 1, 0},
             Case{"29-bit frame on 0x583", 0x583, 1, 0, 8, 0, 0},
             Case{"remote frame on 0x583", 0x583, 0, 1, 0, 0, 0},
             Case{"remote frame with a DLC on 0x583", 0x583, 0, 1, 8, 0, 0},
             Case{"no data on 0x583", 0x583, 0, 0, 0, 0, 0},
             Case{"29-bit frame on 0x183", 0x183, 1, 0, 8, 0, 0},
             Case{"remote request of a PDO", 0x183, 0, 1, 0, 0, 1},
             Case{"29-bit PDO", 0x12345, 1, 0, 8, 0, 1},
             Case{"11-bit frame above 0x7FF", 0x12345, 0, 0, 8, 0, 0},
             Case{"format byte 2", 0x183, 2, 0, 8, 0, 0},
         }) {
        SCOPED_TRACE(c.what);
        buffers = std::make_unique<MessageBufferSet>();
        DOV_Msg msg = Frame(c.cob_id, 0x43);
        msg.Format = c.format;
        msg.Rtr = c.rtr;
        msg.Dlc = c.dlc;
        Dispatch(msg);
        EXPECT_EQ(buffers->SdoResponses.unread(), uint32_t(c.sdo));
        EXPECT_EQ(buffers->RegisteredFrames.unread(), uint32_t(c.registered));
    }

    // The rings keep no byte beyond a frame's DLC; the PDO queue keeps the
    // whole record as it came.
    buffers = std::make_unique<MessageBufferSet>();
    for (uint32_t cob_id : {0x583u, 0x703u, 0x183u, 0x83u}) {
        DOV_Msg msg = Frame(cob_id, 0x4F);
        for (uint8_t i = 1; i < 8; ++i) msg.Data[i] = static_cast<uint8_t>(0xE0 + i);
        msg.Dlc = 3;
        Dispatch(msg);
    }
    DOV_Msg record{};
    for (ReplyRingType *ring : {&buffers->SdoResponses, &buffers->NodeReplies, &buffers->RegisteredFrames}) {
        ASSERT_TRUE(ring->take(record));
        EXPECT_EQ(std::vector<uint8_t>(record.Data, record.Data + 8),
                  (std::vector<uint8_t>{0x4F, 0xE1, 0xE2, 0, 0, 0, 0, 0}));
    }
    ASSERT_TRUE(buffers->Emergencies.take(record));
    EXPECT_EQ(record.Data[3], 0);
    ASSERT_TRUE(buffers->PdoResponses.take(record));
    EXPECT_EQ(record.Data[7], 0xE7);
}

TEST_F(ReceiveDispatch, NodeRepliesStampOnlyGuardedNodes) {
    NodeRecord &node = *port.nodes().find(3);
    Dispatch(Frame(0x703, 0x7F));
    EXPECT_EQ(node.LastGuardReply.load(), 0u);
    node.LifeTime = 300;
    clock.advance(123);
    node.GuardReplyAwaited = true;
    Dispatch(Frame(0x703, 0xFF));
    EXPECT_EQ(node.LastGuardReply.load(), 5123u);
    EXPECT_FALSE(node.GuardReplyAwaited.load());  // any frame of the node answers a request
    EXPECT_EQ(buffers->NodeReplies.unread(), 2u);
}

TEST_F(ReceiveDispatch, AFullRingKeepsTheNewest254Records) {
    for (uint8_t i = 0; i < 255; ++i) Dispatch(Frame(0x583, i));
    EXPECT_EQ(buffers->SdoResponses.unread(), 254u);
    DOV_Msg oldest{};
    ASSERT_TRUE(buffers->SdoResponses.take(oldest));
    EXPECT_EQ(oldest.Data[0], 1);  // frame 0 was pushed out
}

TEST_F(ReceiveDispatch, PdoQueueHoldsAtMost255Frames) {
    ASSERT_EQ(RegisterCobId(port, 3, kKindTxPdo, 0x183), DOV_OK);
    for (int i = 0; i < 300; ++i) {
        DOV_Msg msg = Frame(0x183, static_cast<uint8_t>(i));
        msg.Reserved0[0] = 0xA5;  // the queue keeps whole records
        msg.Reserved1[5] = static_cast<uint8_t>(i);
        Dispatch(msg);
    }
    EXPECT_EQ(buffers->PdoResponses.count(), 255u);
    DOV_Msg first{};
    ASSERT_TRUE(buffers->PdoResponses.take(first));
    EXPECT_EQ(first.Data[0], 45);  // the 46th received
    EXPECT_EQ(first.Reserved0[0], 0xA5);
    EXPECT_EQ(first.Reserved1[5], 45);
    EXPECT_EQ(buffers->PdoResponses.count(), 254u);
}

TEST_F(ReceiveDispatch, ReplyRingChoiceAndWhereAWaitStarts) {
    struct Case {
        uint32_t cob_id;
        ReplyRing ring;
    };
    for (Case c : {Case{0x601, ReplyRing::SdoResponses}, {0x67F, ReplyRing::SdoResponses},
                   {0x600, ReplyRing::RegisteredFrames}, {0x680, ReplyRing::RegisteredFrames},
                   {0, ReplyRing::NodeReplies}, {0x77F, ReplyRing::NodeReplies}, {0x701, ReplyRing::NodeReplies},
                   {0x700, ReplyRing::RegisteredFrames}, {0x780, ReplyRing::RegisteredFrames},
                   {0x80, ReplyRing::RegisteredFrames}}) {
        EXPECT_EQ(ReplyRingFor(c.cob_id), c.ring) << std::hex << c.cob_id;
    }

    // The record at the read position is the one a consumer took last.
    auto &ring = buffers->SdoResponses;
    Dispatch(Frame(0x583, 0x43));
    DOV_Msg taken{};
    ASSERT_TRUE(ring.take(taken));
    const uint32_t read = ring.read_position();
    EXPECT_EQ(ring.record(read).load().CobId, 0x583u);

    // A wait starts on that record, cleared: it cannot be matched again.
    ASSERT_TRUE(port.create_buffers());
    ReplyRingType &own = port.buffers()->SdoResponses;
    DispatchFrame(port, *port.buffers(), Frame(0x583, 0x43));
    ASSERT_TRUE(own.take(taken));
    const ReplyWait wait = PrepareReplyWait(port, ReplyRing::SdoResponses);
    EXPECT_EQ(wait.Ring, &own);
    EXPECT_EQ(wait.Cursor, own.read_position());
    const DOV_Msg cleared = own.record(wait.Cursor).load();
    EXPECT_EQ(cleared.CobId, 0u);
    EXPECT_EQ(cleared.Dlc, 0);
    EXPECT_EQ(cleared.Data[0], 0);

    // A fresh wait passes over what is unread already.
    DispatchFrame(port, *port.buffers(), Frame(0x583, 1));
    DispatchFrame(port, *port.buffers(), Frame(0x583, 2));
    const ReplyWait fresh = PrepareFreshReplyWait(port, ReplyRing::SdoResponses);
    EXPECT_EQ(own.unread(), 0u);
    EXPECT_EQ(ReplyRingType::next(fresh.Cursor), own.write_position());
    port.release_buffers();
}

TEST_F(ReceiveDispatch, AConsumerOvertakenByAFullRingNeverStopsIt) {
    // A wait whose cursor the ring laps while it pauses: consuming through
    // the cursor must not make read meet write, or no later wait could start.
    auto &ring = buffers->RegisteredFrames;
    ASSERT_EQ(RegisterCobId(port, 3, kKindTxPdo, 0x183), DOV_OK);
    for (int i = 0; i < 254; ++i) Dispatch(Frame(0x183, static_cast<uint8_t>(i)));
    const uint32_t cursor = ReplyRingType::previous(ring.write_position());
    Dispatch(Frame(0x183, 0xF0));
    Dispatch(Frame(0x183, 0xF1));  // the ring now writes where the cursor rests
    ring.consume_through(cursor);
    EXPECT_NE(ring.read_position(), ring.write_position());
    for (int i = 0; i < 600; ++i) {
        Dispatch(Frame(0x183, static_cast<uint8_t>(i)));
        ring.consume_through(ReplyRingType::previous(ring.write_position()));
        ASSERT_NE(ring.read_position(), ring.write_position());
    }
    EXPECT_EQ(ring.unread(), 0u);
}

TEST(ReceiveRingRace, ReadNeverMeetsWriteWhileAConsumerRacesAnOverflowingFiler) {
    auto ring = std::make_unique<ReceiveRing<8>>();
    std::atomic<bool> done{false};
    std::thread filer([&] {
        DOV_Msg msg{};
        for (uint32_t i = 0; i < 200000; ++i) {
            msg.CobId = i;
            ring->file(msg);
        }
        done = true;
    });
    uint32_t meetings = 0;
    while (!done) {
        ring->consume_through(ReceiveRing<8>::next(ring->read_position()));
        DOV_Msg taken{};
        (void)ring->take(taken);
        // Read meeting write would read as seven unread records.
        if (ring->unread() > 6) ++meetings;
    }
    filer.join();
    EXPECT_EQ(meetings, 0u);
}

} // namespace
} // namespace tarnvik::test

namespace tarnvik::test {
namespace {

// The receive thread filing into a full queue while the application takes
// frames: every frame comes out at most once, in the order of arrival.
TEST(PdoResponseQueueRace, AnOverflowingQueueNeverHandsAFrameOutTwice) {
    auto queue = std::make_unique<PdoResponseQueue>();
    constexpr uint32_t kFrames = 200000;
    std::atomic<bool> done{false};
    std::thread filer([&] {
        DOV_Msg msg{};
        msg.Dlc = 4;
        for (uint32_t i = 1; i <= kFrames; ++i) {
            std::memcpy(msg.Data, &i, sizeof i);
            queue->store(msg);
            queue->advance_write();
        }
        done = true;
    });
    uint32_t last = 0, taken = 0, out_of_order = 0;
    DOV_Msg msg{};
    while (!done || queue->count() > 0) {
        if (!queue->take(msg)) continue;
        uint32_t sequence = 0;
        std::memcpy(&sequence, msg.Data, sizeof sequence);
        if (sequence <= last) ++out_of_order;
        last = sequence;
        ++taken;
    }
    filer.join();
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_LE(taken, kFrames);
    EXPECT_EQ(last, kFrames);  // the newest frame is never lost
}

} // namespace
} // namespace tarnvik::test

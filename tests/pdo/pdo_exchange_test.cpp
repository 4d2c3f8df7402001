// Sending, requesting and receiving PDO frames.
#include <cstring>

#include "pdo_fixture.h"
#include "receive_pass.h"

namespace tarnvik::test {
namespace {

// A device on the bus that answers remote frames for one COB-ID.
class RemoteAnswerer {
public:
    RemoteAnswerer(uint8_t board, uint8_t port, const DOV_Msg &answer) : answer_(answer) {
        id_ = ZSim_AddResponder(ZSim_PortBus(board, port), &kOps, this);
    }
    ~RemoteAnswerer() { ZSim_RemoveResponder(id_); }
    RemoteAnswerer(const RemoteAnswerer &) = delete;
    RemoteAnswerer &operator=(const RemoteAnswerer &) = delete;

private:
    static void on_frame(void *context, uint32_t responder, uint8_t bus, const DOV_Msg *frame, uint64_t) {
        const DOV_Msg &answer = static_cast<RemoteAnswerer *>(context)->answer_;
        if (frame->Rtr == 1 && frame->CobId == answer.CobId) ZSim_BusTransmit(bus, &answer, responder);
    }
    static constexpr ZSimResponderOps kOps{&RemoteAnswerer::on_frame, nullptr, nullptr};

    const DOV_Msg answer_;
    uint32_t id_ = 0;
};

class PdoExchange : public PdoFixture {
protected:
    void SetUp() override {
        PdoFixture::SetUp();
        // Receive PDO 0 maps 4 bytes, PDO 1 has a 29-bit COB-ID and maps
        // nothing; transmit PDO 0 is enabled, PDO 1 disabled.
        AddNode(5, ScannedNode()
                       .Receive({{0x205, {0x64110110, 0x64110210}}, {0x20012345, {}}})
                       .Transmit({{0x185, {0x60000108, 0x60000208}}, {0x80000285, {}}})
                       .Sync(0x80)
                       .Emcy(0x85));
        TakeSent(0, 1);
    }
    std::vector<uint8_t> SentData(const DOV_Msg &msg) { return {msg.Data, msg.Data + 8}; }
};

TEST_F(PdoExchange, WritesReplaceOnlyTheGivenBytes) {
    const uint8_t first[4] = {0x11, 0x22, 0x33, 0x44};
    const uint8_t second[2] = {0xAA, 0xBB};
    const uint8_t third[1] = {0x55};
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x205, first, 0, 4), DOV_OK);
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x205, second, 2, 2), DOV_OK);
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x205, third, 0, 1), DOV_OK);
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x205, nullptr, 0, 0), DOV_OK);  // nothing replaced
    const auto sent = SentProcessFrames();
    ASSERT_EQ(sent.size(), 4u);
    using Bytes = std::vector<uint8_t>;
    EXPECT_EQ(SentData(sent[0]), (Bytes{0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}));
    EXPECT_EQ(SentData(sent[1]), (Bytes{0x11, 0x22, 0xAA, 0xBB, 0, 0, 0, 0}));
    EXPECT_EQ(SentData(sent[2]), (Bytes{0x55, 0x22, 0xAA, 0xBB, 0, 0, 0, 0}));
    EXPECT_EQ(SentData(sent[3]), (Bytes{0x55, 0x22, 0xAA, 0xBB, 0, 0, 0, 0}));
    for (const DOV_Msg &msg : sent) {
        EXPECT_EQ(msg.CobId, 0x205u);
        EXPECT_EQ(msg.Dlc, 4);  // TotalLength
        EXPECT_EQ(msg.Format, 0);
        EXPECT_EQ(msg.Rtr, 0);
    }
    EXPECT_EQ(Pdo(5, false, 0x205)->Data, (std::array<uint8_t, 8>{0x55, 0x22, 0xAA, 0xBB, 0, 0, 0, 0}));

    // A 29-bit PDO goes out in the 29-bit format; without mapped objects with
    // DLC 0. A transmit PDO's COB-ID is accepted too.
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x12345, first, 0, 8 - 4), DOV_OK);
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x185, first, 6, 2), DOV_OK);
    const auto more = SentProcessFrames();
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[0].CobId, 0x12345u);
    EXPECT_EQ(more[0].Format, 1);
    EXPECT_EQ(more[0].Dlc, 0);
    EXPECT_EQ(more[1].CobId, 0x185u);
    EXPECT_EQ(more[1].Dlc, 2);
}

TEST_F(PdoExchange, AMappingLongerThanAFrameIsSentAsEightBytes) {
    // The node reports two 64-bit objects for its receive PDO 0.
    AddNode(6, ScannedNode().Receive({{0x206, {0x20000140, 0x20000240}}}));
    ASSERT_EQ(Pdo(6, false, 0x206)->TotalLength(), 8);
    TakeSent(0, 1);
    const uint8_t data[1] = {0x5A};
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x206, data, 0, 1), DOV_OK);
    const auto sent = SentProcessFrames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Dlc, 8);
}

TEST_F(PdoExchange, WritesOutsideTheDataAreRefused) {
    const uint8_t first[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(DOV_WritePDO(pa.data(), 0x205, first, 0, 4), DOV_OK);
    const uint8_t data[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                              0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    struct Case {
        uint8_t offset, length;
    };
    // 250 + 10 would wrap to 4 in eight bits.
    for (Case c : {Case{8, 1}, {7, 2}, {0, 9}, {250, 10}, {255, 255}})
        EXPECT_EQ(DOV_WritePDO(pa.data(), 0x205, data, c.offset, c.length), DOV_ERR_ARGUMENT)
            << int(c.offset) << "+" << int(c.length);
    EXPECT_EQ(DOV_WritePDO(pa.data(), 0x205, nullptr, 0, 1), DOV_ERR_NULL_POINTER);
    // A driver refusal is passed on and the data stays as it was.
    ZSim_FailNext(ZSIM_CAN_SendMsg, 7002);
    EXPECT_EQ(DOV_WritePDO(pa.data(), 0x205, data, 0, 8), 7002);
    EXPECT_EQ(SentProcessFrames().size(), 1u);  // the first write only
    EXPECT_EQ(Pdo(5, false, 0x205)->Data, (std::array<uint8_t, 8>{0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}));
}

TEST_F(PdoExchange, OnlyRegisteredPdoCobIdsAreSentOrRequested) {
    const uint8_t byte = 1;
    DOV_Msg record{};
    // The sentinels' COB-ID, the node's EMCY and SYNC, a disabled PDO and an
    // unknown COB-ID.
    for (uint32_t cob_id : {0u, 0x85u, 0x80u, 0x285u, 0x186u}) {
        SCOPED_TRACE(testing::Message() << std::hex << cob_id);
        EXPECT_EQ(DOV_WritePDO(pa.data(), cob_id, &byte, 0, 1), DOV_ERR_PDO_NOT_REGISTERED);
        EXPECT_EQ(DOV_RemotePDO(pa.data(), cob_id, &record), DOV_ERR_PDO_NOT_REGISTERED);
    }
    EXPECT_EQ(DOV_RemotePDO(pa.data(), 0x185, nullptr), DOV_ERR_NULL_POINTER);
    EXPECT_TRUE(TakeSent(0, 1).empty());
}

TEST_F(PdoExchange, RemoteRequestCopiesTheAnswerUpToItsLength) {
    RemoteAnswerer device(0, 1, MessageRecord(0x185, {0x01, 0x02}));
    DOV_Msg record;
    std::memset(&record, 0xEE, sizeof record);
    ASSERT_EQ(DOV_RemotePDO(pa.data(), 0x185, &record), DOV_OK);
    EXPECT_EQ(record.CobId, 0x185u);
    EXPECT_EQ(record.Format, 0);
    EXPECT_EQ(record.Rtr, 0);
    EXPECT_EQ(record.Dlc, 2);
    EXPECT_EQ(std::vector<uint8_t>(record.Data, record.Data + 8), (std::vector<uint8_t>{1, 2, 0, 0, 0, 0, 0, 0}));
    // Bytes the library does not interpret are not written.
    for (uint8_t byte : record.Reserved0) EXPECT_EQ(byte, 0xEE);
    for (uint8_t byte : record.Reserved1) EXPECT_EQ(byte, 0xEE);

    const auto sent = SentProcessFrames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].CobId, 0x185u);
    EXPECT_EQ(sent[0].Rtr, 1);
    EXPECT_EQ(sent[0].Dlc, 0);
    // The answer is queued for the application as well.
    EXPECT_EQ(AwaitQueued(1), 1);
}

TEST_F(PdoExchange, UnansweredRemoteRequestTimesOutAndALateAnswerStays) {
    DOV_Msg record;
    std::memset(&record, 0xEE, sizeof record);
    const DOV_Msg untouched = record;
    const uint32_t start = platform::tick_count();
    EXPECT_EQ(DOV_RemotePDO(pa.data(), 0x185, &record), DOV_ERR_TIMEOUT);
    const uint32_t elapsed = platform::tick_count() - start;
    EXPECT_GE(elapsed, 2000u);
    EXPECT_LT(elapsed, 3000u);
    EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);

    // The late answer waits in the ring and the queue: the next request takes
    // it at once.
    node->Send(MessageRecord(0x185, {0x07}));
    EXPECT_EQ(AwaitQueued(1), 1);
    ASSERT_EQ(DOV_RemotePDO(pa.data(), 0x185, &record), DOV_OK);
    EXPECT_EQ(record.Data[0], 0x07);
    EXPECT_EQ(DOV_ResPDOCount(pa.data()), 1);

    ZSim_FailNext(ZSIM_CAN_SendMsg, 7003);
    EXPECT_EQ(DOV_RemotePDO(pa.data(), 0x185, &record), 7003);
}

TEST_F(PdoExchange, RemoteRequestsOnIdentifiersOfNodeServicesAreRefused) {
    // PDOs whose COB-IDs CiA 301 reserves for SDO requests and node guarding:
    // their answers are never filed where a remote request looks.
    PdoFixture::AddNode(6, ScannedNode().Transmit({{0x610, {}}, {0x710, {}}}));
    TakeSent(0, 1);
    DOV_Msg record{};
    EXPECT_EQ(DOV_RemotePDO(pa.data(), 0x610, &record), DOV_ERR_ARGUMENT);
    EXPECT_EQ(DOV_RemotePDO(pa.data(), 0x710, &record), DOV_ERR_ARGUMENT);
    EXPECT_TRUE(TakeSent(0, 1).empty());
}

TEST_F(PdoExchange, QueueHandsOutFramesInArrivalOrder) {
    DOV_Msg record;
    std::memset(&record, 0xEE, sizeof record);
    EXPECT_EQ(DOV_ResponsePDO(pa.data(), &record), DOV_ERR_NO_PDO_FRAME);
    // Two PDO frames and a SYNC of another producer on the node's SYNC COB-ID.
    node->Send(MessageRecord(0x185, {1, 2}));
    node->Send(MessageRecord(0x80, {}));
    node->Send(MessageRecord(0x205, {3, 4, 5, 6}));
    ASSERT_EQ(AwaitQueued(3), 3);
    for (uint32_t cob_id : {0x185u, 0x80u, 0x205u}) {
        ASSERT_EQ(DOV_ResponsePDO(pa.data(), &record), DOV_OK);
        EXPECT_EQ(record.CobId, cob_id);
    }
    EXPECT_EQ(record.Dlc, 4);
    EXPECT_EQ(record.Data[3], 6);
    const DOV_Msg last = record;
    EXPECT_EQ(DOV_ResponsePDO(pa.data(), &record), DOV_ERR_NO_PDO_FRAME);
    EXPECT_EQ(std::memcmp(&record, &last, sizeof record), 0);
    EXPECT_EQ(DOV_ResponsePDO(pa.data(), nullptr), DOV_ERR_NULL_POINTER);
}

TEST_F(PdoExchange, QueueKeepsTheNewest255) {
    for (uint16_t i = 0; i < 300; ++i) {
        DOV_Msg msg = MessageRecord(0x185, {uint8_t(i & 0xFF), uint8_t(i >> 8)});
        msg.Reserved0[3] = 0x5A;  // whole records are queued
        ASSERT_EQ(ZSim_InjectFrame(0, 1, &msg), 0);
    }
    AwaitCondition([] { return ZSim_RxPending(0, 1) == 0; });
    AwaitReceivePass();  // the pass that took the last frames has filed them
    EXPECT_EQ(DOV_ResPDOCount(pa.data()), 255);
    DOV_Msg record{};
    ASSERT_EQ(DOV_ResponsePDO(pa.data(), &record), DOV_OK);
    EXPECT_EQ(record.Data[0] | (record.Data[1] << 8), 45);  // the 46th received
    EXPECT_EQ(record.Reserved0[3], 0x5A);
    EXPECT_EQ(DOV_ResPDOCount(pa.data()), 254);
}

TEST_F(PdoExchange, QueueGoesWithTheMasterAndTheBoard) {
    node->Send(MessageRecord(0x185, {1}));
    ASSERT_EQ(AwaitQueued(1), 1);
    EXPECT_EQ(DOV_ResPDOCount(nullptr), 0);  // a count, never a code
    uint8_t bad_port[2] = {0, 5};
    EXPECT_EQ(DOV_ResPDOCount(bad_port), 0);
    uint8_t idle_port[2] = {0, 2};
    EXPECT_EQ(DOV_ResPDOCount(idle_port), 0);
    DOV_Msg record{};
    EXPECT_EQ(DOV_ResponsePDO(idle_port, &record), DOV_ERR_NOT_RUNNING);

    ASSERT_EQ(DOV_ShutdownMaster(pa.data()), DOV_OK);
    EXPECT_EQ(DOV_ResponsePDO(pa.data(), &record), DOV_ERR_NOT_RUNNING);
    EXPECT_EQ(DOV_ResPDOCount(pa.data()), 0);
    const uint8_t byte = 1;
    EXPECT_EQ(DOV_WritePDO(pa.data(), 0x205, &byte, 0, 1), DOV_ERR_NOT_RUNNING);
    EXPECT_EQ(DOV_RemotePDO(pa.data(), 0x185, &record), DOV_ERR_NOT_RUNNING);
    ASSERT_EQ(DOV_CloseBoard(0), DOV_OK);
    EXPECT_EQ(DOV_ResponsePDO(pa.data(), &record), DOV_ERR_BOARD_NOT_ACTIVE);
    EXPECT_EQ(DOV_WritePDO(pa.data(), 0x205, &byte, 0, 1), DOV_ERR_BOARD_NOT_ACTIVE);
    EXPECT_EQ(DOV_ResPDOCount(pa.data()), 0);
}

} // namespace
} // namespace tarnvik::test

// Block download, byte for byte: sub-blocks of the granted size, the
// server's acknowledgements and aborts, the end exchange and the registry.
#include <algorithm>

#include "block_fixture.h"
#include "master/runtime/port_records.h"
#include "master/runtime/cob_registry.h"

namespace tarnvik::test {
namespace {

DOV_Msg DownloadAck(uint8_t sequence, uint8_t block_size) {
    return MessageRecord(kResponse, {0xA2, sequence, block_size, 0, 0, 0, 0, 0});
}
// The end request names the bytes of the last segment that carry no data.
DOV_Msg EndRequest(size_t size) {
    const unsigned unused = size % 7 == 0 ? 0 : 7 - size % 7;
    return SdoRequestFrame(kRequest, {static_cast<uint8_t>(0xC1 | unused << 2)});
}
const DOV_Msg kEndResponse = MessageRecord(kResponse, {0xA1, 0, 0, 0, 0, 0, 0, 0});

class BlockDownload : public BlockFixture {
protected:
    // The server's side of a sub-block: every segment is awaited, the last
    // one answered with `answers`.
    void ExpectSubBlock(const std::vector<uint8_t> &object, size_t offset, unsigned count,
                        std::vector<DOV_Msg> answers, std::function<void()> then = {}) {
        const std::vector<DOV_Msg> segments = Segments(kRequest, object, offset, count);
        for (size_t i = 0; i + 1 < segments.size(); ++i) node->Expect(segments[i]);
        node->Expect(segments.back(), std::move(answers), std::move(then));
    }
    uint8_t ack_seq = 0xEE;
};

TEST_F(BlockDownload, SubBlocksOfTheGrantedSizeUntilTheEnd) {
    struct Case {
        uint32_t size;
        uint8_t block_size;
    };
    // 1000 bytes: 127 segments, then 15 and 0x90 with 6 bytes. 14 bytes end
    // with a full segment (0x01, 0x82). 30 bytes in sub-blocks of 2. A grant
    // above 127 gives sub-blocks of 127: a higher number would carry the
    // last-segment flag.
    for (Case c : {Case{1000, 127}, Case{14, 127}, Case{30, 2}, Case{1000, 200}}) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> object = Pattern(c.size, static_cast<uint8_t>(c.block_size));
        OpenDownload(c.size, c.block_size);
        std::vector<uint16_t> codes;
        std::vector<uint8_t> acks;
        size_t offset = 0;
        for (int call = 0; call < 20 && offset < object.size(); ++call) {
            const size_t sub_block = std::min(c.block_size, uint8_t{127});
            const unsigned count = std::min<size_t>(sub_block, (object.size() - offset + 6) / 7);
            const bool last = offset + count * 7 >= object.size();
            ExpectSubBlock(object, offset, count, {DownloadAck(static_cast<uint8_t>(count), c.block_size)});
            if (last) node->Expect(EndRequest(c.size), {kEndResponse});
            codes.push_back(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data() + offset));
            acks.push_back(ack_seq);
            offset += ack_seq * 7;
        }
        std::vector<uint16_t> expected(codes.size() - 1, DOV_BLOCK_DOWNLOAD_OPEN);
        expected.push_back(DOV_OK);
        EXPECT_EQ(codes, expected);
        EXPECT_EQ(acks.front(), std::min<uint32_t>(std::min(c.block_size, uint8_t{127}), (c.size + 6) / 7));
        EXPECT_EQ(Session(kNode).BlockRemaining, 0u);
        node->Verify();
    }
}

TEST_F(BlockDownload, AShortAcknowledgementGives95AndTheTransferResumes) {
    const std::vector<uint8_t> object = Pattern(1000);
    OpenDownload(1000, 127);
    ExpectSubBlock(object, 0, 127, {DownloadAck(100, 127)});
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data()), DOV_ERR_BLOCK_ACK_SEQ);
    EXPECT_EQ(ack_seq, 100);
    EXPECT_EQ(Session(kNode).BlockSeqNo, 127);
    // The 27 segments the server did not keep are sent again: 300 bytes from
    // byte 700 in 43 segments, the last (0xAB) with 6 bytes.
    EXPECT_EQ(Session(kNode).BlockRemaining, 300u);
    ExpectSubBlock(object, 700, 127, {DownloadAck(43, 127)});
    node->Expect(EndRequest(1000), {kEndResponse});
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data() + 700), DOV_OK);
    EXPECT_EQ(ack_seq, 43);
}

TEST_F(BlockDownload, NothingOpenGives98AndSendsNothing) {
    TakeSent(0, 1);
    const std::vector<uint8_t> object = Pattern(8);
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data()), DOV_ERR_NOTHING_TO_SEND);
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, nullptr, object.data()), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, nullptr), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(ZSim_SentCount(0, 1), 0u);
}

TEST_F(BlockDownload, AnAbortSeenBetweenSegmentsStopsTheSubBlock) {
    const std::vector<uint8_t> object = Pattern(1000);
    OpenDownload(1000, 127);
    // The server's abort is the newest frame when the first segment is out.
    const DOV_Msg abort = MessageRecord(kResponse, Abort(0x2000, 0, 0x05040000));
    ASSERT_EQ(ZSim_InjectFrame(0, 1, &abort), 0);
    ASSERT_TRUE(SdoResponsesFiled(1));
    TakeSent(0, 1);
    node->Expect(Segments(kRequest, object, 0, 1)[0]);
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data()), DOV_ERR_BLOCK_DOWNLOAD);
    EXPECT_EQ(TakeSent(0, 1).size(), 1u);
    EXPECT_EQ(Master().buffers()->SdoResponses.unread(), 0u);  // the abort was consumed
}

TEST_F(BlockDownload, AbortsAndUnexpectedAnswers) {
    const DOV_Msg abort = MessageRecord(kResponse, Abort(0x2000, 0, 0x08000000));
    struct Case {
        const char *what;
        std::vector<DOV_Msg> to_last_segment;
        bool end_request;
        std::vector<DOV_Msg> to_end_request;
        uint16_t code;
        uint8_t ack_seq;
    };
    for (const Case &c : {
             Case{"abort for the acknowledgement", {abort}, false, {}, DOV_ERR_BLOCK_DOWNLOAD, 0},
             Case{"unexpected frame", {MessageRecord(kResponse, {0x60, 0, 0x20, 0})}, false, {}, DOV_ERR_BLOCK_DOWNLOAD, 0},
             Case{"abort for the end response", {DownloadAck(2, 127)}, true, {abort}, DOV_ERR_BLOCK_DOWNLOAD, 2},
             // An end response of the node that follows the abort at once
             // ends the transfer after all.
             Case{"abort, then the end response", {DownloadAck(2, 127)}, true, {abort, kEndResponse}, DOV_OK, 2},
         }) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> object = Pattern(14);
        OpenDownload(14, 127);
        ExpectSubBlock(object, 0, 2, c.to_last_segment);
        if (c.end_request) node->Expect(EndRequest(14), c.to_end_request);
        EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data()), c.code);
        EXPECT_EQ(ack_seq, c.ack_seq);
        node->Verify();
    }
}

TEST_F(BlockDownload, AnAcknowledgementOfSegmentsNeverSentAbortsTheTransfer) {
    // 1000 bytes in sub-blocks of 15: the server acknowledges 200 after 15.
    // The master answers with its abort (invalid sequence number) and 97;
    // the transfer is over, so no call reads past the caller's data.
    const std::vector<uint8_t> object = Pattern(1000);
    OpenDownload(1000, 15);
    const std::vector<uint8_t> sub_block(object.begin(), object.begin() + 15 * 7);  // exactly the caller's bytes
    ExpectSubBlock(object, 0, 15, {DownloadAck(200, 15)});
    node->Expect(SdoRequestFrame(kRequest, {0x80, 0x00, 0x20, 0x00, 0x03, 0x00, 0x04, 0x05}));
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, sub_block.data()), DOV_ERR_BLOCK_DOWNLOAD);
    EXPECT_EQ(ack_seq, 0);
    node->Verify();
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, sub_block.data()), DOV_ERR_NOTHING_TO_SEND);

    // A driver that refuses the abort: its code, and the transfer is over all the same.
    OpenDownload(1000, 15);
    ExpectSubBlock(object, 0, 15, {DownloadAck(16, 15)}, [] { ZSim_FailNext(ZSIM_CAN_SendMsg, 95); });
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, sub_block.data()), 95);
    EXPECT_EQ(Session(kNode).BlockRemaining, 0u);
}

TEST_F(BlockDownload, TheOutcomeFollowsTheServersAnswerAlone) {
    // 889 bytes: one full sub-block whose segment 127 is the last. An end
    // response (0xA1) where its acknowledgement is due fails the transfer,
    // whatever the caller left in Ackseq; so do an abort followed by 0xA1,
    // and an acknowledgement where the end response is due.
    const std::vector<uint8_t> object = Pattern(889);
    const DOV_Msg abort = MessageRecord(kResponse, Abort(0x2000, 0, 0x08000000));
    struct Case {
        const char *what;
        std::vector<DOV_Msg> to_sub_block;
        std::vector<DOV_Msg> to_end_request;  // none: no end request is due
        uint8_t ack_seq_before;
    };
    for (const Case &c : {
             Case{"end response for the acknowledgement, Ackseq 127", {kEndResponse}, {}, 127},
             Case{"end response for the acknowledgement, Ackseq 0", {kEndResponse}, {}, 0},
             Case{"abort and end response for the acknowledgement", {abort, kEndResponse}, {}, 127},
             Case{"acknowledgement for the end response", {DownloadAck(127, 127)}, {DownloadAck(5, 127)}, 127},
         }) {
        SCOPED_TRACE(c.what);
        OpenDownload(889, 127);
        ExpectSubBlock(object, 0, 127, c.to_sub_block);
        if (!c.to_end_request.empty()) node->Expect(EndRequest(889), c.to_end_request);
        ack_seq = c.ack_seq_before;
        EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data()), DOV_ERR_BLOCK_DOWNLOAD);
        node->Verify();
        EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data()), DOV_ERR_NOTHING_TO_SEND);
    }
}

TEST_F(BlockDownload, AnAcknowledgementReceivedTwiceIsNoAnswer) {
    // 1000 bytes: the acknowledgement of each sub-block comes twice. The
    // copy that came before the next sub-block answers nothing of it, and a
    // copy where the end response is due is passed over.
    const std::vector<uint8_t> object = Pattern(1000);
    OpenDownload(1000, 127);
    ExpectSubBlock(object, 0, 127, {DownloadAck(127, 127), DownloadAck(127, 127)});
    ASSERT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data()), DOV_BLOCK_DOWNLOAD_OPEN);
    ASSERT_TRUE(SdoResponsesFiled(1));
    ExpectSubBlock(object, 889, 127, {DownloadAck(16, 127), DownloadAck(16, 127)});
    node->Expect(EndRequest(1000), {kEndResponse});
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data() + 889), DOV_OK);
    EXPECT_EQ(ack_seq, 16);
}

TEST_F(BlockDownload, NoAcknowledgementGives100) {
    SetSdoTimeout(30);
    const std::vector<uint8_t> object = Pattern(14);
    OpenDownload(14, 127);
    ExpectSubBlock(object, 0, 2, {});
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data()), DOV_ERR_TIMEOUT);
    // The end response may time out too.
    OpenDownload(14, 127);
    ExpectSubBlock(object, 0, 2, {DownloadAck(2, 127)});
    node->Expect(EndRequest(14));
    EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, object.data()), DOV_ERR_TIMEOUT);
}

TEST_F(BlockDownload, WritingCobIdSyncOrEmcyMovesTheRegistration) {
    Port &master = Master();
    ASSERT_EQ(RegisterCobId(master, kNode, kKindSync, 0x80), DOV_OK);
    auto entry = [&](uint32_t cob_id) -> const RegistryEntry * {
        std::lock_guard lock(master.lists_mutex());
        return master.registry().find(cob_id);
    };
    auto write = [&](uint16_t index, std::vector<uint8_t> value) {
        OpenDownload(4, 127, index);
        node->Expect(SdoRequestFrame(kRequest, {0x81, value[0], value[1], value[2], value[3], 0, 0, 0}),
                     {DownloadAck(1, 127)});
        node->Expect(EndRequest(4), {kEndResponse});
        EXPECT_EQ(DOV_SDOWriteBlock(pa.data(), kNode, &ack_seq, value.data()), DOV_OK);
        node->Verify();
    };
    NodeRecord &record = *Node(kNode);

    write(0x1014, {0xC5, 0x00, 0x00, 0x00});
    EXPECT_EQ(record.EmcyCobId.load(), 0xC5u);
    ASSERT_NE(entry(0xC5), nullptr);
    EXPECT_EQ(entry(0xC5)->Kind, kKindEmcy);
    write(0x1014, {0x00, 0x00, 0x00, 0x80});  // not valid
    EXPECT_EQ(record.EmcyCobId.load(), 0u);
    EXPECT_EQ(entry(0xC5), nullptr);

    write(0x1005, {0x90, 0x00, 0x00, 0x00});
    EXPECT_EQ(record.SyncCobId, 0x90u);
    ASSERT_NE(entry(0x90), nullptr);
    EXPECT_EQ(entry(0x90)->Kind, kKindSync);
    EXPECT_EQ(entry(0x80), nullptr);  // its one use was released
}

} // namespace
} // namespace tarnvik::test

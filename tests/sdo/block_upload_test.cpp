// Block upload, byte for byte: sub-blocks of 127 segments, acknowledgements
// with the last segment taken in sequence, the end exchange.
#include <algorithm>
#include <array>

#include "block_fixture.h"

namespace tarnvik::test {
namespace {

class BlockUpload : public BlockFixture {
protected:
    // The server's side of a faultless upload of `object`.
    void ScriptUpload(const std::vector<uint8_t> &object) {
        DOV_Msg request = SdoRequestFrame(kRequest, {0xA3});
        size_t offset = 0;
        do {
            std::vector<DOV_Msg> sub_block = Segments(kResponse, object, offset, 127);
            node->Expect(request, sub_block);
            offset += sub_block.size() * 7;
            request = UploadAck(static_cast<uint8_t>(sub_block.size()));
        } while (offset < object.size());
        node->Expect(request, {UploadEnd(object.size())});
        node->Expect(SdoRequestFrame(kRequest, {0xA1}));
    }

    // Calls DOV_SDOReadBlock as an application does until it returns
    // anything but 92, cutting each delivery by the size still expected.
    std::vector<uint16_t> ReadAll(uint32_t size) {
        std::vector<uint16_t> codes;
        received.clear();
        uint32_t remaining = size;
        for (int call = 0; call < 20; ++call) {
            std::array<uint8_t, kBlockUploadBytes> buffer{};
            const uint16_t code = DOV_SDOReadBlock(pa.data(), kNode, buffer.data());
            codes.push_back(code);
            if (code == DOV_BLOCK_UPLOAD_OPEN || (code == DOV_OK && call == 0)) {
                const uint32_t count = std::min(remaining, kBlockUploadBytes);
                received.insert(received.end(), buffer.begin(), buffer.begin() + count);
                remaining -= count;
            }
            if (code != DOV_BLOCK_UPLOAD_OPEN) break;
        }
        return codes;
    }

    std::vector<uint8_t> received;
};

TEST_F(BlockUpload, ObjectsOfEverySizeArriveWhole) {
    // 455 bytes end with segment 65 marked last (D0 0xC1) and 889 or 1778
    // bytes with segment 127 marked last (D0 0xFF): both have the pattern of
    // the server's end frame and are still taken as the segments they are.
    for (uint32_t size : {0u, 7u, 14u, 100u, 455u, 889u, 890u, 1000u, 1778u, 2000u}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> object = Pattern(size, static_cast<uint8_t>(size));
        OpenUpload(size);
        ScriptUpload(object);
        std::vector<uint16_t> expected;
        if (size <= kBlockUploadBytes) {
            expected = {DOV_OK};  // one sub-block: the first call closes the transfer
        } else {
            expected.assign((size + kBlockUploadBytes - 1) / kBlockUploadBytes, DOV_BLOCK_UPLOAD_OPEN);
            expected.push_back(DOV_OK);
        }
        EXPECT_EQ(ReadAll(size), expected);
        EXPECT_EQ(received, object);
        EXPECT_EQ(Session(kNode).BlockRemaining, 0u);
        node->Verify();
    }
}

TEST_F(BlockUpload, AMissingSegmentIsAskedForAgainAndNothingShifts) {
    // Segment 5 is lost and segment 3 comes twice: only 1..4 are taken, the
    // acknowledgement names 4, and the server repeats the rest from 1.
    const std::vector<uint8_t> object = Pattern(100);
    OpenUpload(100);
    std::vector<DOV_Msg> first = Segments(kResponse, object, 0, 127, {5});
    first.insert(first.begin() + 4, first[2]);
    node->Expect(SdoRequestFrame(kRequest, {0xA3}), first);
    node->Expect(UploadAck(4), Segments(kResponse, object, 28, 127));  // 11 segments, 0x8B last
    node->Expect(UploadAck(11), {UploadEnd(100)});
    node->Expect(SdoRequestFrame(kRequest, {0xA1}));
    EXPECT_EQ(ReadAll(100), std::vector<uint16_t>{DOV_OK});
    EXPECT_EQ(received, object);
}

TEST_F(BlockUpload, EachDeliveryHoldsItsFullShareAfterARepeat) {
    // 1000 bytes, segment 100 of the first sub-block lost: the repeat from
    // byte 693 completes the first 889 bytes with its segment 28; the next
    // call acknowledges 28 and the server goes on from byte 889.
    const std::vector<uint8_t> object = Pattern(1000);
    OpenUpload(1000);
    node->Expect(SdoRequestFrame(kRequest, {0xA3}), Segments(kResponse, object, 0, 127, {100}));
    node->Expect(UploadAck(99), Segments(kResponse, object, 99 * 7, 127));
    node->Expect(UploadAck(28), Segments(kResponse, object, 889, 127));
    node->Expect(UploadAck(16), {UploadEnd(1000)});
    node->Expect(SdoRequestFrame(kRequest, {0xA1}));
    EXPECT_EQ(ReadAll(1000), (std::vector<uint16_t>{DOV_BLOCK_UPLOAD_OPEN, DOV_BLOCK_UPLOAD_OPEN, DOV_OK}));
    EXPECT_EQ(received, object);
}

TEST_F(BlockUpload, FramesReceivedTwiceAreIgnored) {
    // A CAN controller may take a frame twice. The second copy of the
    // initiate answer, of a segment 127 or of a last segment must neither end
    // a sub-block nor make the master ask for one again: the data arrives
    // whole, in the calls an application expects.
    struct Case {
        const char *what;
        uint32_t size;
        bool initiate_twice;
        int sub_block;  // whose frame comes twice (-1: none)
        size_t frame;   // which of its frames
    };
    for (const Case &c : {
             Case{"initiate answer", 1000, true, -1, 0},
             Case{"segment 127", 1000, false, 0, 126},
             Case{"last segment of the second sub-block", 1000, false, 1, 15},
             Case{"last segment of the only sub-block", 100, false, 0, 14},
             Case{"a segment within the sub-block", 100, false, 0, 5},
         }) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> object = Pattern(c.size, 3);
        const DOV_Msg initiate = MessageRecord(kResponse, {0xC2, 0x00, 0x20, 0x00, uint8_t(c.size), uint8_t(c.size >> 8), 0, 0});
        std::vector<DOV_Msg> initiate_answers{initiate};
        if (c.initiate_twice) initiate_answers.push_back(initiate);
        node->Expect(SdoRequestFrame(kRequest, {0xA0, 0x00, 0x20, 0x00, 0x7F}), initiate_answers);
        uint32_t announced = 0;
        ASSERT_EQ(DOV_SDOReadData(pa.data(), kNode, 0x2000, 0, &response, &announced, 1), DOV_BLOCK_UPLOAD_OPEN);

        DOV_Msg request = SdoRequestFrame(kRequest, {0xA3});
        size_t offset = 0;
        for (int sub_block = 0; offset < object.size(); ++sub_block) {
            std::vector<DOV_Msg> frames = Segments(kResponse, object, offset, 127);
            const uint8_t count = static_cast<uint8_t>(frames.size());
            offset += count * 7;
            if (sub_block == c.sub_block) frames.insert(frames.begin() + c.frame + 1, frames[c.frame]);
            node->Expect(request, frames);
            request = UploadAck(count);
        }
        node->Expect(request, {UploadEnd(c.size)});
        node->Expect(SdoRequestFrame(kRequest, {0xA1}));

        const std::vector<uint16_t> expected = c.size > kBlockUploadBytes
                                                   ? std::vector<uint16_t>{DOV_BLOCK_UPLOAD_OPEN, DOV_BLOCK_UPLOAD_OPEN, DOV_OK}
                                                   : std::vector<uint16_t>{DOV_OK};
        EXPECT_EQ(ReadAll(c.size), expected);
        EXPECT_EQ(received, object);
        node->Verify();
    }
}

TEST_F(BlockUpload, ADriverCodeOnTheAcknowledgementComesBackAsItCame) {
    // Whatever a driver returns for the acknowledgement, also the numbers
    // of the server's end frame (94) and of the block codes, is that call's
    // result: nothing is taken for a protocol step, no end response goes
    // out, and the call after it sends the acknowledgement again.
    for (uint16_t code : {uint16_t{DOV_ERR_BLOCK_UPLOAD_END}, uint16_t{DOV_BLOCK_UPLOAD_OPEN},
                          uint16_t{DOV_ERR_BLOCK_UPLOAD}, uint16_t{ZANDREL_ERR_NOT_CONFIGURED}}) {
        SCOPED_TRACE(code);
        const std::vector<uint8_t> object = Pattern(1000, static_cast<uint8_t>(code));
        OpenUpload(1000);
        node->Expect(SdoRequestFrame(kRequest, {0xA3}), Segments(kResponse, object, 0, 127));
        std::array<uint8_t, kBlockUploadBytes> buffer{};
        ASSERT_EQ(DOV_SDOReadBlock(pa.data(), kNode, buffer.data()), DOV_BLOCK_UPLOAD_OPEN);
        TakeSent(0, 1);
        ZSim_FailNext(ZSIM_CAN_SendMsg, code);
        EXPECT_EQ(DOV_SDOReadBlock(pa.data(), kNode, buffer.data()), code);
        EXPECT_EQ(TakeSent(0, 1).size(), 0u);
        EXPECT_EQ(Session(kNode).BlockRemaining, 111u);

        node->Expect(UploadAck(127), Segments(kResponse, object, 889, 127));
        ASSERT_EQ(DOV_SDOReadBlock(pa.data(), kNode, buffer.data()), DOV_BLOCK_UPLOAD_OPEN);
        EXPECT_TRUE(std::equal(object.begin() + 889, object.end(), buffer.begin()));
        node->Expect(UploadAck(16), {UploadEnd(1000)});
        node->Expect(SdoRequestFrame(kRequest, {0xA1}));
        EXPECT_EQ(DOV_SDOReadBlock(pa.data(), kNode, buffer.data()), DOV_OK);
        node->Verify();
    }
    // The same for the acknowledgement of a transfer's only sub-block, sent
    // within the call that received it.
    const std::vector<uint8_t> object = Pattern(100);
    OpenUpload(100);
    node->Expect(SdoRequestFrame(kRequest, {0xA3}), Segments(kResponse, object, 0, 127),
                 [] { ZSim_FailNext(ZSIM_CAN_SendMsg, DOV_ERR_BLOCK_UPLOAD_END); });
    std::array<uint8_t, kBlockUploadBytes> buffer{};
    TakeSent(0, 1);
    EXPECT_EQ(DOV_SDOReadBlock(pa.data(), kNode, buffer.data()), DOV_ERR_BLOCK_UPLOAD_END);
    EXPECT_EQ(TakeSent(0, 1).size(), 1u);  // only the start of the upload went out
}

TEST_F(BlockUpload, SegmentsThatDoNotFitTheAnnouncedSizeGive96) {
    const std::vector<uint8_t> object = Pattern(100);
    std::vector<DOV_Msg> early = Segments(kResponse, object, 0, 5);
    early.back().Data[0] |= 0x80;  // the transfer's end after 35 of 100 bytes
    std::vector<DOV_Msg> beyond = Segments(kResponse, Pattern(200), 0, 127);  // 200 bytes for 100
    std::vector<DOV_Msg> short_segment = Segments(kResponse, object, 0, 127);
    short_segment[3].Dlc = 5;
    std::vector<DOV_Msg> short_last = Segments(kResponse, object, 0, 127);
    short_last.back().Dlc = 2;  // 0x8F with 2 bytes: 100 = 14 x 7 + 2 needs 3
    for (const std::vector<DOV_Msg> &answer : {early, beyond, short_segment, short_last}) {
        OpenUpload(100);
        node->Expect(SdoRequestFrame(kRequest, {0xA3}), answer);
        std::array<uint8_t, kBlockUploadBytes> buffer{};
        EXPECT_EQ(DOV_SDOReadBlock(pa.data(), kNode, buffer.data()), DOV_ERR_BLOCK_UPLOAD);
        node->Verify();
    }
}

TEST_F(BlockUpload, AbortsAndStrayFramesEndTheUploadWith96) {
    const std::vector<uint8_t> object = Pattern(14);
    const DOV_Msg abort = MessageRecord(kResponse, Abort(0x2000, 0, 0x08000000));
    struct Case {
        const char *what;
        std::vector<DOV_Msg> sub_block;          // answer to the start
        std::vector<DOV_Msg> after_acknowledge;  // answer to the acknowledgement
    };
    for (const Case &c : {
             Case{"abort within the sub-block", {Segments(kResponse, object, 0, 1)[0], abort}, {}},
             Case{"abort for the end frame", Segments(kResponse, object, 0, 127), {abort}},
             Case{"segment for the end frame", Segments(kResponse, object, 0, 127),
                  Segments(kResponse, object, 0, 1)},
         }) {
        SCOPED_TRACE(c.what);
        OpenUpload(14);
        node->Expect(SdoRequestFrame(kRequest, {0xA3}), c.sub_block);
        if (c.sub_block.back().Data[0] != 0x80) node->Expect(UploadAck(2), c.after_acknowledge);
        std::array<uint8_t, kBlockUploadBytes> buffer{};
        EXPECT_EQ(DOV_SDOReadBlock(pa.data(), kNode, buffer.data()), DOV_ERR_BLOCK_UPLOAD);
        node->Verify();  // no end response was sent
        // Data goes out only with the call's success; the buffer starts
        // with the abort frame's record (all 0 when the server did not abort).
        DOV_Msg record;
        std::memcpy(&record, buffer.data(), sizeof record);
        const bool aborted = std::string(c.what).rfind("abort", 0) == 0;
        EXPECT_EQ(record.CobId, aborted ? kResponse : 0u);
        EXPECT_EQ(std::memcmp(record.Data, aborted ? abort.Data : DOV_Msg{}.Data, 8), 0);
        EXPECT_EQ(std::count(buffer.begin() + sizeof record, buffer.end(), 0),
                  static_cast<long>(buffer.size() - sizeof record));
    }
}

TEST_F(BlockUpload, ATimeOutLeavesTheStartToBeSentAgain) {
    SetSdoTimeout(30);
    const std::vector<uint8_t> object = Pattern(1000);
    OpenUpload(1000);
    std::array<uint8_t, kBlockUploadBytes> buffer{};
    // The server stops after three segments: the time-out is per segment.
    std::vector<DOV_Msg> partial = Segments(kResponse, object, 0, 3);
    node->Expect(SdoRequestFrame(kRequest, {0xA3}), partial);
    const uint32_t start = platform::tick_count();
    EXPECT_EQ(DOV_SDOReadBlock(pa.data(), kNode, buffer.data()), DOV_ERR_TIMEOUT);
    EXPECT_LT(platform::tick_count() - start, 500u);
    EXPECT_EQ(Session(kNode).BlockUploadStart, 1u);
    EXPECT_EQ(Session(kNode).BlockRemaining, 1000u);

    node->Expect(SdoRequestFrame(kRequest, {0xA3}), Segments(kResponse, object, 0, 127));
    EXPECT_EQ(DOV_SDOReadBlock(pa.data(), kNode, buffer.data()), DOV_BLOCK_UPLOAD_OPEN);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), object.begin()));
}

TEST_F(BlockUpload, WithTheSizeLeftOpenTheEndFramePatternDecides) {
    node->ExpectSdo(kNode, {0xA0, 0x00, 0x20, 0x00, 0x7F}, {0xC0, 0x00, 0x20, 0x00, 0, 0, 0, 0});
    uint32_t size = 0xDEAD;
    ASSERT_EQ(DOV_SDOReadData(pa.data(), kNode, 0x2000, 0, &response, &size, 1), DOV_BLOCK_UPLOAD_OPEN);
    EXPECT_EQ(size, 0u);
    node->Expect(SdoRequestFrame(kRequest, {0xA3}), {UploadEnd(7)});
    std::array<uint8_t, kBlockUploadBytes> buffer{};
    EXPECT_EQ(DOV_SDOReadBlock(pa.data(), kNode, buffer.data()), DOV_ERR_BLOCK_UPLOAD_END);
}

TEST_F(BlockUpload, ReadDataWithBlock1ReportsTheBlockSizeOnlyForABlockAnswer) {
    struct Case {
        std::vector<uint8_t> answer;
        uint16_t code;
        uint32_t size;
    };
    for (const Case &c : {
             Case{{0xC2, 0x00, 0x20, 0x00, 0xE8, 0x03, 0, 0}, DOV_BLOCK_UPLOAD_OPEN, 1000},
             // The server chose a normal upload, or refused: the size is the
             // one that upload gives, not what an earlier block upload left.
             Case{{0x41, 0x00, 0x20, 0x00, 20, 0, 0, 0}, DOV_SEG_UPLOAD_OPEN, 20},
             Case{{0x4B, 0x00, 0x20, 0x00, 1, 2, 3, 4}, DOV_OK, 2},
             Case{Abort(0x2000, 0, 0x05040001), DOV_OK, 4},
             // Without its size bit the answer announces no size.
             Case{{0xC0, 0x00, 0x20, 0x00, 0xE8, 0x03, 0, 0}, DOV_BLOCK_UPLOAD_OPEN, 0},
         }) {
        SCOPED_TRACE(c.size);
        Session(kNode).BlockRemaining = 5000;  // left by an earlier transfer
        node->ExpectSdo(kNode, {0xA0, 0x00, 0x20, 0x00, 0x7F}, c.answer);
        uint32_t size = 0xDEAD;
        EXPECT_EQ(DOV_SDOReadData(pa.data(), kNode, 0x2000, 0, &response, &size, 1), c.code);
        EXPECT_EQ(size, c.size);
    }
}

TEST_F(BlockUpload, NullDataIsRefused) {
    TakeSent(0, 1);
    EXPECT_EQ(DOV_SDOReadBlock(pa.data(), kNode, nullptr), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(ZSim_SentCount(0, 1), 0u);
}

} // namespace
} // namespace tarnvik::test

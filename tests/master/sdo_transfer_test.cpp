// Expedited and segmented SDO transfers, byte for byte on the bus.
#include <optional>

#include "master/runtime/message_buffers.h"
#include "master/runtime/port_records.h"
#include "node_fixture.h"
#include "receive_pass.h"

namespace tarnvik::test {
namespace {

class SdoTransfer : public NodeFixture {
protected:
    void SetUp() override {
        NodeFixture::SetUp();
        AddBareNode(3);
    }
    std::vector<uint8_t> Data(const DOV_Msg &msg) { return {msg.Data, msg.Data + 8}; }
    DOV_Msg response{};
    uint32_t size = 0xDEAD;
};

TEST_F(SdoTransfer, ExpeditedUploadsGiveTheirSize) {
    struct Case {
        std::vector<uint8_t> answer;
        uint32_t size;
        std::vector<uint8_t> delivered;
    };
    for (const Case &c : {
             Case{{0x4F, 0x00, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44}, 1, {0x4F, 0x00, 0x10, 0x00, 0x11, 0, 0, 0}},
             Case{{0x4B, 0x00, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44}, 2, {0x4B, 0x00, 0x10, 0x00, 0x11, 0x22, 0, 0}},
             Case{{0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x0F, 0x00}, 4, {0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x0F, 0}},
             Case{{0x42, 0x00, 0x10, 0x00, 1, 2, 3, 4}, 4, {0x42, 0x00, 0x10, 0x00, 1, 2, 3, 4}},
             // A server abort is delivered as received, with the abort code intact.
             Case{Abort(0x1000, 0, 0x06010001), 4, Abort(0x1000, 0, 0x06010001)},
         }) {
        node->ExpectSdo(3, Upload(0x1000, 0), c.answer);
        EXPECT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1000, 0, &response, &size, 0), DOV_OK);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(Data(response), c.delivered);
        EXPECT_EQ(response.CobId, 0x583u);
        EXPECT_EQ(response.Dlc, 8);
    }
}

TEST_F(SdoTransfer, SegmentedUploadAlternatesTheToggle) {
    node->ExpectSdo(3, Upload(0x1008, 0), {0x41, 0x08, 0x10, 0x00, 10, 0, 0, 0});
    ASSERT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1008, 0, &response, &size, 0), DOV_SEG_UPLOAD_OPEN);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(Session(3).SdoToggle, 0u);

    node->ExpectSdo(3, {0x60}, {0x00, 'S', 'i', 'm', 'u', 'l', 'a', 't'});
    EXPECT_EQ(DOV_SDOReadSegment(pa.data(), 3, &response), DOV_SEG_UPLOAD_OPEN);
    EXPECT_EQ(Data(response), (std::vector<uint8_t>{0x00, 'S', 'i', 'm', 'u', 'l', 'a', 't'}));
    // Last segment with 3 bytes: 4 unused, cleared.
    node->ExpectSdo(3, {0x70}, {0x19, 'e', 'd', '!', 'x', 'x', 'x', 'x'});
    EXPECT_EQ(DOV_SDOReadSegment(pa.data(), 3, &response), DOV_OK);
    EXPECT_EQ(Data(response), (std::vector<uint8_t>{0x19, 'e', 'd', '!', 0, 0, 0, 0}));
    // With no transfer open the toggle still alternates.
    node->ExpectSdo(3, {0x60}, Abort(0, 0, 0x05030000));
    EXPECT_EQ(DOV_SDOReadSegment(pa.data(), 3, &response), DOV_OK);
    EXPECT_EQ(response.Data[0], 0x80);
    EXPECT_EQ(Session(3).SdoToggle, 1u);
}

TEST_F(SdoTransfer, ASegmentIsAnsweredOnlyByASegment) {
    // The late answer to an initiate that timed out and was sent again stays
    // in the ring: it is no segment, whatever its toggle bit says.
    const DOV_Msg initiate = MessageRecord(0x583, {0x41, 0x08, 0x10, 0x00, 10, 0, 0, 0});
    node->Expect(MessageRecord(0x603, Upload(0x1008, 0)), {initiate, initiate});
    ASSERT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1008, 0, &response, &size, 0), DOV_SEG_UPLOAD_OPEN);
    node->ExpectSdo(3, {0x60}, {0x00, 'S', 'i', 'm', 'u', 'l', 'a', 't'});
    EXPECT_EQ(DOV_SDOReadSegment(pa.data(), 3, &response), DOV_SEG_UPLOAD_OPEN);
    EXPECT_EQ(Data(response), (std::vector<uint8_t>{0x00, 'S', 'i', 'm', 'u', 'l', 'a', 't'}));
    node->ExpectSdo(3, {0x70}, {0x19, 'e', 'd', '!', 0, 0, 0, 0});
    EXPECT_EQ(DOV_SDOReadSegment(pa.data(), 3, &response), DOV_OK);

    // A download segment is acknowledged by 0x20 / 0x30 only.
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const DOV_Msg accepted = MessageRecord(0x583, {0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0});
    node->Expect(MessageRecord(0x603, {0x21, 0x00, 0x20, 0x00, 10, 0, 0, 0}), {accepted, accepted});
    ASSERT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x2000, 0, 10, &response, nullptr, 0), DOV_SEG_DOWNLOAD_OPEN);
    node->ExpectSdo(3, {0x00, 1, 2, 3, 4, 5, 6, 7}, {0x20, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(DOV_SDOWriteSegment(pa.data(), 3, &response, bytes), DOV_SEG_DOWNLOAD_OPEN);
    EXPECT_EQ(response.Data[0], 0x20);
    EXPECT_EQ(Master().buffers()->SdoResponses.unread(), 0u);
    node->ExpectSdo(3, {0x19, 8, 9, 10, 0, 0, 0, 0}, {0x30, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(DOV_SDOWriteSegment(pa.data(), 3, &response, bytes + 7), DOV_OK);
    EXPECT_EQ(response.Data[0], 0x30);
}

TEST_F(SdoTransfer, AnswersOfTheWrongKindFailWith125) {
    // The node's first answer with the request's multiplexer decides; one
    // whose command specifier does not fit the request, or that is shorter
    // than what it announces, is no success and opens nothing.
    const uint8_t bytes[4] = {1, 2, 3, 4};
    struct Case {
        const char *what;
        std::vector<uint8_t> request;
        DOV_Msg answer;
        uint8_t block;
    };
    const auto answer = [](std::vector<uint8_t> data, uint8_t dlc = 8) {
        DOV_Msg msg = MessageRecord(0x583, std::move(data));
        msg.Dlc = dlc;
        return msg;
    };
    for (const Case &c : {
             Case{"expedited download answered 0x43", {0x23, 0x00, 0x20, 0x00, 1, 2, 3, 4},
                  answer({0x43, 0x00, 0x20, 0x00, 0, 0, 0, 0}), 0},
             Case{"expedited download answered 0x00", {0x2B, 0x00, 0x20, 0x00, 1, 2, 0, 0},
                  answer({0x00, 0x00, 0x20, 0x00, 0, 0, 0, 0}), 0},
             Case{"segmented download answered 0x20", {0x21, 0x00, 0x20, 0x00, 9, 0, 0, 0},
                  answer({0x20, 0x00, 0x20, 0x00, 0, 0, 0, 0}), 0},
             Case{"block download answered 0x60", {0xC2, 0x00, 0x20, 0x00, 9, 0, 0, 0},
                  answer({0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0}), 1},
             Case{"download answered by a block answer", {0x23, 0x00, 0x20, 0x00, 1, 2, 3, 4},
                  answer({0xA0, 0x00, 0x20, 0x00, 0x7F, 0, 0, 0}), 0},
             Case{"block download answered without its block size", {0xC2, 0x00, 0x20, 0x00, 9, 0, 0, 0},
                  answer({0xA0, 0x00, 0x20, 0x00, 0x7F, 0, 0, 0}, 4), 1},
         }) {
        SCOPED_TRACE(c.what);
        node->Expect(SdoRequestFrame(0x603, c.request), {c.answer});
        const uint32_t data_size = c.request[0] == 0x23 ? 4 : c.request[0] == 0x2B ? 2 : 9;
        EXPECT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x2000, 0, data_size, &response, bytes, c.block),
                  DOV_ERR_WRONG_ANSWER);
        EXPECT_EQ(Data(response), std::vector<uint8_t>(8, 0));
        EXPECT_EQ(Session(3).SegmentRemaining, 0u);  // no download opened
        EXPECT_EQ(Session(3).BlockRemaining, 0u);
        node->Verify();
    }
    for (const Case &c : {
             Case{"upload answered 0x60", Upload(0x2000, 0), answer({0x60, 0x00, 0x20, 0x00, 1, 2, 3, 4}), 0},
             Case{"upload answered by a block answer", Upload(0x2000, 0),
                  answer({0xC2, 0x00, 0x20, 0x00, 9, 0, 0, 0}), 0},
             Case{"block upload answered by the end of a block upload", {0xA0, 0x00, 0x20, 0x00, 0x7F},
                  answer({0xC1, 0x00, 0x20, 0x00, 9, 0, 0, 0}), 1},
             Case{"four bytes in a frame of five", Upload(0x2000, 0), answer({0x43, 0x00, 0x20, 0x00, 1, 2, 3, 4}, 5),
                  0},
             Case{"segmented upload without its size", Upload(0x2000, 0),
                  answer({0x41, 0x00, 0x20, 0x00, 10, 0, 0, 0}, 4), 0},
         }) {
        SCOPED_TRACE(c.what);
        node->Expect(SdoRequestFrame(0x603, c.request), {c.answer});
        response.Data[0] = 0xEE;
        EXPECT_EQ(DOV_SDOReadData(pa.data(), 3, 0x2000, 0, &response, &size, c.block), DOV_ERR_WRONG_ANSWER);
        EXPECT_EQ(response.Data[0], 0xEE);  // untouched, as on every failure
        EXPECT_EQ(size, 0xDEADu);
        node->Verify();
    }
    // What an answer's DLC holds is enough: one byte in a frame of five.
    node->ExpectSdo(3, Upload(0x2000, 0), {0x4F, 0x00, 0x20, 0x00, 0x5A});
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 3, 0x2000, 0, &response, &size, 0), DOV_OK);
    EXPECT_EQ(size, 1u);
    // A segment shorter than its data.
    node->ExpectSdo(3, Upload(0x2000, 0), {0x41, 0x00, 0x20, 0x00, 20, 0, 0, 0});
    ASSERT_EQ(DOV_SDOReadData(pa.data(), 3, 0x2000, 0, &response, &size, 0), DOV_SEG_UPLOAD_OPEN);
    node->ExpectSdo(3, {0x60}, {0x00, 'a', 'b'});
    EXPECT_EQ(DOV_SDOReadSegment(pa.data(), 3, &response), DOV_ERR_WRONG_ANSWER);
}

TEST_F(SdoTransfer, OnlyDataFramesOfElevenBitsAreAnswersAndNothingBeyondTheirDlc) {
    // Before the node's real answer: a 29-bit frame and a remote frame on
    // 0x583, and a frame without data whose record carries bytes beyond its
    // DLC, each looking like the answer.
    DOV_Msg extended = MessageRecord(0x583, {0x4B, 0x00, 0x10, 0x00, 0xEE, 0xEE, 0, 0});
    extended.Format = 1;
    DOV_Msg remote = extended;
    remote.Format = 0;
    remote.Rtr = 1;
    DOV_Msg empty = remote;
    empty.Rtr = 0;
    empty.Dlc = 0;
    node->Expect(MessageRecord(0x603, Upload(0x1000, 0)),
                 {extended, remote, empty, MessageRecord(0x583, {0x4B, 0x00, 0x10, 0x00, 0x91, 0x01, 0, 0})});
    ASSERT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1000, 0, &response, &size, 0), DOV_OK);
    EXPECT_EQ(Data(response), (std::vector<uint8_t>{0x4B, 0x00, 0x10, 0x00, 0x91, 0x01, 0, 0}));
    EXPECT_EQ(size, 2u);
    AwaitReceivePass();
    EXPECT_EQ(Master().buffers()->SdoResponses.unread(), 0u);  // none of them was filed
    // Bytes beyond a DLC reach no caller.
    DOV_Msg abort = MessageRecord(0x583, Abort(0x1000, 0, 0x06020000));
    abort.Dlc = 6;
    node->Expect(MessageRecord(0x603, Upload(0x1000, 0)), {abort});
    ASSERT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1000, 0, &response, &size, 0), DOV_OK);
    EXPECT_EQ(Data(response), (std::vector<uint8_t>{0x80, 0x00, 0x10, 0x00, 0x00, 0x00, 0, 0}));
}

TEST_F(SdoTransfer, BlockUploadInitiate) {
    node->ExpectSdo(3, {0xA0, 0x00, 0x20, 0x00, 0x7F}, {0xC6, 0x00, 0x20, 0x00, 0x00, 0x10, 0, 0});
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 3, 0x2000, 0, &response, &size, 2), DOV_BLOCK_UPLOAD_OPEN);
    EXPECT_EQ(size, 3u);  // Block 2: taken from the command byte
    EXPECT_EQ(Session(3).BlockRemaining, 0x1000u);
    EXPECT_EQ(Session(3).BlockUploadStart, 1u);
    node->ExpectSdo(3, {0xA0, 0x00, 0x20, 0x00, 0x7F}, {0xC2, 0x00, 0x20, 0x00, 0x34, 0x12, 0, 0});
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 3, 0x2000, 0, &response, &size, 1), DOV_BLOCK_UPLOAD_OPEN);
    EXPECT_EQ(size, 0x1234u);
}

TEST_F(SdoTransfer, ExpeditedDownloadsSendExactlyTheirBytes) {
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    struct Case {
        uint32_t size;
        std::vector<uint8_t> request;
    };
    for (const Case &c : {Case{1, {0x2F, 0x17, 0x10, 0x00, 0x11, 0, 0, 0}}, {2, {0x2B, 0x17, 0x10, 0x00, 0x11, 0x22, 0, 0}},
                          {3, {0x27, 0x17, 0x10, 0x00, 0x11, 0x22, 0x33, 0}},
                          {4, {0x23, 0x17, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44}}}) {
        node->ExpectSdo(3, c.request, {0x60, 0x17, 0x10, 0x00, 9, 9, 9, 9});
        EXPECT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x1017, 0, c.size, &response, bytes, 0), DOV_OK);
        EXPECT_EQ(Data(response), (std::vector<uint8_t>{0x60, 0x17, 0x10, 0x00, 0, 0, 0, 0}));
    }
    EXPECT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x1017, 0, 0, &response, bytes, 0), DOV_ERR_NOTHING_TO_SEND);
}

TEST_F(SdoTransfer, SegmentedDownloadCutsTheDataIntoSevens) {
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    node->ExpectSdo(3, {0x21, 0x00, 0x20, 0x00, 10, 0, 0, 0}, {0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0});
    ASSERT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x2000, 0, 10, &response, nullptr, 0), DOV_SEG_DOWNLOAD_OPEN);
    node->ExpectSdo(3, {0x00, 1, 2, 3, 4, 5, 6, 7}, {0x20, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(DOV_SDOWriteSegment(pa.data(), 3, &response, bytes), DOV_SEG_DOWNLOAD_OPEN);
    EXPECT_EQ(Session(3).SegmentRemaining, 3u);
    node->ExpectSdo(3, {0x19, 8, 9, 10, 0, 0, 0, 0}, {0x30, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(DOV_SDOWriteSegment(pa.data(), 3, &response, bytes + 7), DOV_OK);
    EXPECT_EQ(Session(3).SegmentRemaining, 0u);
    // Nothing left: the empty last segment.
    node->ExpectSdo(3, {0x0F, 0, 0, 0, 0, 0, 0, 0}, {0x20, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(DOV_SDOWriteSegment(pa.data(), 3, &response, bytes), DOV_OK);
    // A null data pointer sends nothing.
    const uint32_t sent = node->Requests();
    EXPECT_EQ(DOV_SDOWriteSegment(pa.data(), 3, &response, nullptr), DOV_OK);
    EXPECT_EQ(node->Requests(), sent);

    // A 0x60 answer to a four-byte download completes it.
    node->ExpectSdo(3, {0x23, 0x00, 0x20, 0x00, 1, 2, 3, 4}, {0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0});
    EXPECT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x2000, 0, 4, &response, bytes, 0), DOV_OK);
}

TEST_F(SdoTransfer, BlockDownloadInitiate) {
    node->ExpectSdo(3, {0xC2, 0x14, 0x10, 0x00, 0x00, 0x01, 0, 0}, {0xA4, 0x14, 0x10, 0x00, 0x20, 7, 7, 7});
    EXPECT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x1014, 0, 256, &response, nullptr, 1), DOV_BLOCK_DOWNLOAD_OPEN);
    EXPECT_EQ(Session(3).BlockSize, 0x20);
    EXPECT_EQ(Session(3).BlockRemaining, 256u);
    EXPECT_EQ(Session(3).BlockCobIdObject, 2);
    EXPECT_EQ(Data(response), (std::vector<uint8_t>{0xA4, 0x14, 0x10, 0x00, 0x20, 0, 0, 0}));
}

TEST_F(SdoTransfer, WritesOfCobIdObjectsMoveTheRegistrations) {
    const auto registered = [&](uint32_t cob_id) -> const RegistryEntry * {
        std::lock_guard lock(Master().lists_mutex());
        return Master().registry().find(cob_id);
    };
    const uint8_t sync[4] = {0x81, 0x01, 0x00, 0x40};  // bit 30 set, bit 29 clear
    node->ExpectSdo(3, {0x23, 0x05, 0x10, 0x00, 0x81, 0x01, 0x00, 0x40}, {0x60, 0x05, 0x10, 0x00, 0, 0, 0, 0});
    ASSERT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x1005, 0, 4, &response, sync, 0), DOV_OK);
    ASSERT_NE(registered(0x181), nullptr);
    EXPECT_EQ(registered(0x181)->Kind, kKindSync);
    EXPECT_EQ(Node(3)->SyncCobId, 0x181u);

    const uint8_t emcy[4] = {0xA5, 0, 0, 0};
    node->ExpectSdo(3, {0x23, 0x14, 0x10, 0x00, 0xA5, 0, 0, 0}, {0x60, 0x14, 0x10, 0x00, 0, 0, 0, 0});
    ASSERT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x1014, 0, 4, &response, emcy, 0), DOV_OK);
    ASSERT_NE(registered(0xA5), nullptr);
    EXPECT_EQ(registered(0xA5)->Kind, kKindEmcy);
    EXPECT_EQ(Node(3)->EmcyCobId, 0xA5u);

    const uint8_t not_valid[4] = {0, 0, 0, 0x80};
    node->ExpectSdo(3, {0x23, 0x14, 0x10, 0x00, 0, 0, 0, 0x80}, {0x60, 0x14, 0x10, 0x00, 0, 0, 0, 0});
    ASSERT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x1014, 0, 4, &response, not_valid, 0), DOV_OK);
    EXPECT_EQ(registered(0xA5), nullptr);
    EXPECT_EQ(Node(3)->EmcyCobId, 0u);

    // An aborted write changes no registration.
    node->ExpectSdo(3, {0x23, 0x05, 0x10, 0x00, 0x80, 0, 0, 0}, Abort(0x1005, 0, 0x06090030));
    const uint8_t other[4] = {0x80, 0, 0, 0};
    ASSERT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x1005, 0, 4, &response, other, 0), DOV_OK);
    EXPECT_NE(registered(0x181), nullptr);
    EXPECT_EQ(registered(0x80), nullptr);
}

TEST_F(SdoTransfer, ARegistrationMovesOnlyWhenTheNewIdentifierIsFree) {
    const auto registered = [&](uint32_t cob_id) -> std::optional<RegistryEntry> {
        std::lock_guard lock(Master().lists_mutex());
        const RegistryEntry *entry = Master().registry().find(cob_id);
        return entry ? std::optional<RegistryEntry>(*entry) : std::nullopt;
    };
    const auto write = [&](uint16_t index, uint32_t value) {
        const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        node->ExpectSdo(3, {0x23, uint8_t(index), uint8_t(index >> 8), 0x00, bytes[0], bytes[1], bytes[2], bytes[3]},
                        {0x60, uint8_t(index), uint8_t(index >> 8), 0x00, 0, 0, 0, 0});
        ASSERT_EQ(DOV_SDOWriteData(pa.data(), 3, index, 0, 4, &response, bytes, 0), DOV_OK);
    };
    write(0x1005, 0x80);
    write(0x1014, 0x83);
    ASSERT_EQ(RegisterCobId(Master(), 3, kKindTime, 0x100), DOV_OK);  // a taken identifier

    // SYNC onto a taken identifier: refused, the node keeps its SYNC.
    write(0x1005, 0x100);
    ASSERT_TRUE(registered(0x80));
    EXPECT_EQ(registered(0x80)->Kind, kKindSync);
    EXPECT_EQ(registered(0x100)->Kind, kKindTime);
    EXPECT_EQ(Node(3)->SyncCobId, 0x80u);
    // The same for EMCY; then a free one: the old registration goes.
    write(0x1014, 0x100);
    EXPECT_EQ(registered(0x83)->Kind, kKindEmcy);
    EXPECT_EQ(Node(3)->EmcyCobId, 0x83u);
    write(0x1014, 0x93);
    EXPECT_FALSE(registered(0x83));
    EXPECT_EQ(registered(0x93)->Kind, kKindEmcy);
    EXPECT_EQ(Node(3)->EmcyCobId, 0x93u);
    // Frames on the old identifier are no longer emergencies.
    node->Send(MessageRecord(0x83, {1, 2, 3, 4, 5, 6, 7, 8}));
    node->Send(MessageRecord(0x93, {9, 9, 9, 9, 9, 9, 9, 9}));
    DOV_Msg record{};
    ASSERT_TRUE(AwaitCondition([&] { return DOV_ReadEMCY(pa.data(), &record) == DOV_OK; }));
    EXPECT_EQ(record.CobId, 0x93u);
    AwaitReceivePass();
    EXPECT_EQ(DOV_ReadEMCY(pa.data(), &record), DOV_ERR_NO_EMCY);
    // Writing the same EMCY identifier again keeps it.
    write(0x1014, 0x93);
    EXPECT_EQ(registered(0x93)->Kind, kKindEmcy);
}

TEST_F(SdoTransfer, WaitTakesTheFirstMatchAndConsumesWhatItPasses) {
    // Responses of another multiplexer and an earlier answer that came late.
    node->Send(MessageRecord(0x583, {0x43, 0x18, 0x10, 0x01, 1, 0, 0, 0}));
    node->Send(MessageRecord(0x583, {0x4F, 0x00, 0x10, 0x00, 0x77, 0, 0, 0}));
    AwaitCondition([] { return ZSim_RxPending(0, 1) == 0; });
    AwaitReceivePass();
    node->ExpectSdo(3, Upload(0x1000, 0), {0x4F, 0x00, 0x10, 0x00, 0x99, 0, 0, 0});
    ASSERT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1000, 0, &response, &size, 0), DOV_OK);
    EXPECT_EQ(response.Data[4], 0x77);  // the unread earlier answer is taken
    node->ExpectSdo(3, Upload(0x1000, 0), {0x4F, 0x00, 0x10, 0x00, 0x55, 0, 0, 0});
    ASSERT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1000, 0, &response, &size, 0), DOV_OK);
    EXPECT_EQ(response.Data[4], 0x99);
    AwaitReceivePass();
    EXPECT_EQ(Master().buffers()->SdoResponses.unread(), 1u);  // the 0x55 answer waits for the next exchange
}

TEST_F(SdoTransfer, TimeOutAndDriverRefusalLeaveTheRecordUntouched) {
    node->ExpectSdoSilence(3, Upload(0x1000, 0));
    response.Data[0] = 0xEE;
    const uint32_t start = platform::tick_count();
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1000, 0, &response, &size, 0), DOV_ERR_TIMEOUT);
    EXPECT_GE(platform::tick_count() - start, 200u);  // the port's SDO time-out
    EXPECT_EQ(response.Data[0], 0xEE);
    EXPECT_EQ(size, 0xDEADu);

    ZSim_FailNext(ZSIM_CAN_SendMsg, 4321);
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1000, 0, &response, &size, 0), 4321);
    ZSim_FailNext(ZSIM_CAN_SendMsg, 4322);
    EXPECT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x1000, 0, 1, &response, response.Data, 0), 4322);
}

TEST_F(SdoTransfer, AFailedDownloadInitiateLeavesNoDownloadOpen) {
    // An upload's size and a block download left half done: a download
    // initiate that the driver refuses (with a number that looks like 91 or
    // 93) or that times out leaves neither count for segment calls to read
    // the caller's data by.
    const uint8_t bytes[4] = {1, 2, 3, 4};
    for (uint16_t failure : {uint16_t{DOV_SEG_DOWNLOAD_OPEN}, uint16_t{DOV_BLOCK_DOWNLOAD_OPEN}, uint16_t{0}}) {
        SCOPED_TRACE(failure);
        Session(3).SegmentRemaining = 28;
        Session(3).BlockRemaining = 500;
        if (failure != 0) {
            ZSim_FailNext(ZSIM_CAN_SendMsg, failure);
            EXPECT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x2000, 0, 20, &response, bytes, failure == 91 ? 0 : 1), failure);
        } else {
            node->ExpectSdoSilence(3, {0x23, 0x00, 0x20, 0x00, 1, 2, 3, 4});
            EXPECT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x2000, 0, 4, &response, bytes, 0), DOV_ERR_TIMEOUT);
        }
        EXPECT_EQ(Session(3).SegmentRemaining, 0u);
        EXPECT_EQ(Session(3).BlockRemaining, 0u);
        node->Verify();
    }
}

TEST_F(SdoTransfer, EntryChecksSendNothing) {
    std::array<uint8_t, 2> idle{0, 2};
    const uint32_t sent = node->Requests();
    EXPECT_EQ(DOV_SDOReadData(idle.data(), 3, 0x1000, 0, &response, &size, 0), DOV_ERR_NOT_RUNNING);
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 0, 0x1000, 0, &response, &size, 0), DOV_ERR_NODE_ID);
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 128, 0x1000, 0, &response, &size, 0), DOV_ERR_NODE_ID);
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 4, 0x1000, 0, &response, &size, 0), DOV_ERR_NODE_UNKNOWN);
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1000, 0, nullptr, &size, 0), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(DOV_SDOWriteData(pa.data(), 3, 0x1000, 0, 2, &response, nullptr, 0), DOV_ERR_NULL_POINTER);
    EXPECT_EQ(size, 0xDEADu);
    EXPECT_EQ(node->Requests(), sent);

    // A stopped node: refused for SDO, but a client abort still goes out.
    node->Expect(MessageRecord(0, {0x02, 3}));
    ASSERT_EQ(DOV_NMTChangeState(pa.data(), 3, 0x02), DOV_OK);
    EXPECT_EQ(DOV_SDOReadData(pa.data(), 3, 0x1000, 0, &response, &size, 0), DOV_ERR_NODE_STOPPED);
    node->Expect(MessageRecord(0x603, {0x80, 0, 0, 0, 0x00, 0x00, 0x00, 0x08}));
    EXPECT_EQ(DOV_SDOAbortTransmission(pa.data(), 3), DOV_OK);
}

TEST_F(SdoTransfer, ProcessImageShortcuts) {
    node->ExpectSdo(3, {0x2F, 0x00, 0x62, 0x01, 0x5A, 0, 0, 0}, {0x60, 0x00, 0x62, 0x01, 0, 0, 0, 0});
    EXPECT_EQ(DOV_WriteDO(pa.data(), 3, 1, 0x5A), DOV_OK);
    node->ExpectSdo(3, {0x2B, 0x11, 0x64, 0x02, 0x34, 0x12, 0, 0}, {0x60, 0x11, 0x64, 0x02, 0, 0, 0, 0});
    EXPECT_EQ(DOV_WriteAO(pa.data(), 3, 2, 0x1234), DOV_OK);

    uint16_t analogue = 0;
    node->ExpectSdo(3, {0x40, 0x01, 0x64, 0x01}, {0x4B, 0x01, 0x64, 0x01, 0x7B, 0x00, 0, 0});
    EXPECT_EQ(DOV_ReadAI(pa.data(), 3, 1, &analogue), DOV_OK);
    EXPECT_EQ(analogue, 123);
    node->ExpectSdo(3, {0x40, 0x01, 0x64, 0x01}, {0x4B, 0x01, 0x64, 0x01, 0xCD, 0xAB, 0, 0});
    EXPECT_EQ(DOV_ReadAI(pa.data(), 3, 1, &analogue), DOV_OK);
    EXPECT_EQ(analogue, 0xABCD);

    uint8_t digital = 0x11;
    node->ExpectSdo(3, {0x40, 0x00, 0x60, 0x02}, {0x4F, 0x00, 0x60, 0x02, 0xA5, 0, 0, 0});
    EXPECT_EQ(DOV_ReadDI(pa.data(), 3, 2, &digital), DOV_OK);
    EXPECT_EQ(digital, 0xA5);
    digital = 0x11;
    EXPECT_EQ(DOV_ReadDI(pa.data(), 9, 2, &digital), DOV_ERR_NODE_UNKNOWN);
    EXPECT_EQ(digital, 0x11);
}

} // namespace
} // namespace tarnvik::test

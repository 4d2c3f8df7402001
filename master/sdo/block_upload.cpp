// Block upload: the server sends sub-blocks of up to 127 numbered segments,
// the client acknowledges each one with the last segment it took in sequence.
#include <algorithm>
#include <array>
#include <cstring>

#include "master/sdo/block_ring.h"
#include "master/sdo/block_transfers.h"
#include "master/sdo/sdo_exchange.h"
#include "master/sdo/sdo_session.h"
#include "platform/platform.h"

namespace tarnvik {
namespace {
constexpr uint8_t kSegmentsPerSubBlock = kBlockMostSegments;  // asked for in the initiate and in every acknowledgement
constexpr uint32_t kSegmentBytes = kSdoSegmentBytes;
// Sub-blocks in a row that bring no segment in sequence before the upload is
// given up, so that a server that keeps failing cannot hold the call forever.
constexpr unsigned kFruitlessSubBlockLimit = 8;

FrameData acknowledgement(uint8_t ack_seq) { return {kBlockAck, ack_seq, kSegmentsPerSubBlock}; }

// What one call hands to the application: the next kBlockUploadBytes of the
// object (or what remains of it), gathered in sequence from one sub-block, or
// from several when segments went missing on the way.
struct Delivery {
    explicit Delivery(uint32_t remaining_bytes)
        : Remaining(remaining_bytes),
          Wanted(remaining_bytes == 0
                     ? kSegmentsPerSubBlock
                     : (std::min(remaining_bytes, kBlockUploadBytes) + kSegmentBytes - 1) / kSegmentBytes) {}

    // Bytes of the object still to come when the call began; 0 once all came,
    // and throughout a transfer whose size the server left open.
    uint32_t Remaining;
    uint32_t Wanted;           // segments this delivery takes
    uint32_t Taken = 0;        // segments taken so far, in sequence
    bool TransferEnd = false;  // the transfer's last segment is among them
    std::array<uint8_t, kBlockUploadBytes> Bytes{};

    bool complete() const { return TransferEnd || Taken == Wanted; }
    // While bytes of the object are still to come, every frame of the server
    // is a segment (a last segment with an odd number from 65 up has the end
    // frame's pattern); after them, or with no size known, the pattern decides.
    bool end_frame_due() const { return Remaining == 0; }
};

// Gathers one sub-block answering the frame just sent: every frame of the
// node up to the segment numbered 127 or marked last. Only segments in
// sequence are taken, and none beyond what the delivery wants; consumed
// records are cleared so that the cursor can rest on them. The time-out
// applies to each frame. 0 with `acked` the number of the last segment taken
// from this sub-block (0: none); 94 (end frame), 96 (abort), 100.
uint16_t CollectSubBlock(const SdoTransferContext &context, const ReplyWait &wait, Delivery &delivery,
                         uint8_t &acked) {
    acked = 0;
    if (wait.Ring == nullptr) return DOV_ERR_TIMEOUT;
    ReplyRingType &ring = *wait.Ring;
    uint32_t cursor = wait.Cursor;
    uint8_t expected = 1;
    for (;;) {
        DOV_Msg record;
        if (uint16_t code =
                SeekNodeRecord(context.port(), ring, cursor, context.response_cob_id(), context.timeout_ms(), record))
            return code;
        const uint8_t command = record.Data[0];
        if (command == kSdoAbort) return DOV_ERR_BLOCK_UPLOAD;  // no segment is numbered 0
        if (delivery.end_frame_due() && IsBlockUploadEnd(command)) return DOV_ERR_BLOCK_UPLOAD_END;

        const uint8_t sequence = command & kBlockSequenceMask;
        const bool last = (command & kBlockSegmentLast) != 0;
        if (sequence == expected) {
            ++expected;
            if (delivery.Taken < delivery.Wanted) {
                std::memcpy(delivery.Bytes.data() + delivery.Taken * kSegmentBytes, record.Data + 1, kSegmentBytes);
                ++delivery.Taken;
                acked = sequence;
                delivery.TransferEnd = last;
            }
        }
        // A sub-block ends with its last number or the transfer's last
        // segment, whether or not every segment before it arrived.
        if (last || sequence == kSegmentsPerSubBlock) return DOV_OK;
        ring.record(cursor).clear_fields();
    }
}

// Sends `request` (the start of the upload, or the acknowledgement of the
// previous call's sub-block) and gathers a delivery. After a sub-block with a
// gap, the acknowledgement names the last segment taken in sequence and the
// server sends the rest again, numbered from 1. 0 with BlockAckSeq set for
// the next acknowledgement, else CollectSubBlock's code, 96 when sub-blocks
// keep bringing nothing, or a driver code.
uint16_t ReceiveDelivery(const SdoTransferContext &context, SdoSession &session, FrameData request, uint8_t dlc,
                         Delivery &delivery) {
    unsigned fruitless = 0;
    for (;;) {
        ReplyWait wait;
        if (uint16_t code = context.Send(dlc, request, wait)) return code;
        uint8_t acked = 0;
        if (uint16_t code = CollectSubBlock(context, wait, delivery, acked)) return code;
        if (delivery.complete()) {
            session.BlockAckSeq = acked;
            return DOV_OK;
        }
        fruitless = acked == 0 ? fruitless + 1 : 0;
        if (fruitless >= kFruitlessSubBlockLimit) return DOV_ERR_BLOCK_UPLOAD;
        request = acknowledgement(acked);
        dlc = 3;
    }
}

// Acknowledges the sub-block that held the transfer's last segment; the
// server's end frame is due. 94 for it, 96 for any other frame of the node,
// 100, or a driver code.
uint16_t AwaitEndFrame(const SdoTransferContext &context, uint8_t ack_seq) {
    ReplyWait wait;
    if (uint16_t code = context.Send(3, acknowledgement(ack_seq), wait)) return code;
    if (wait.Ring == nullptr) return DOV_ERR_TIMEOUT;
    uint32_t cursor = wait.Cursor;
    DOV_Msg record;
    if (uint16_t code =
            SeekNodeRecord(context.port(), *wait.Ring, cursor, context.response_cob_id(), context.timeout_ms(), record))
        return code;
    return IsBlockUploadEnd(record.Data[0]) ? DOV_ERR_BLOCK_UPLOAD_END : DOV_ERR_BLOCK_UPLOAD;
}

// Copies the delivery to the application and counts it off the transfer.
void deliver(SdoSession &session, const Delivery &delivery, uint8_t *data) {
    const uint32_t count = std::min(session.BlockRemaining, delivery.Taken * kSegmentBytes);
    std::memcpy(data, delivery.Bytes.data(), count);
    session.BlockRemaining = delivery.TransferEnd ? 0 : session.BlockRemaining - count;
}

// Answers the server's end frame. A frame of the node that arrives just after
// it is dropped. The driver's result for the end response.
uint16_t close_upload(const SdoTransferContext &context, SdoSession &session) {
    ReplyWait wait;
    const uint16_t code = context.Send(1, {kBlockEndResponse}, wait);
    session.BlockRemaining = 0;
    session.BlockAckSeq = 0;
    platform::sleep_ms(1);
    if (wait.Ring != nullptr) {
        ReplyRingType &ring = *wait.Ring;
        const uint32_t next = ReplyRingType::next(ring.read_position());
        if (next != ring.write_position()) ring.consume_through(next);
    }
    return code;
}
} // namespace

uint16_t SdoReadBlock(NodeCall call, uint8_t *data) {
    const SdoTransferContext context(call.port(), call.id());
    SdoSession &session = SdoSessionOf(call.port(), call.id());

    if (session.BlockUploadStart == 1) {
        // First call after the initiate: start the upload.
        Delivery first(session.BlockRemaining);
        if (uint16_t code = ReceiveDelivery(context, session, {kBlockUploadStart}, 1, first)) return code;
        deliver(session, first, data);
        if (!first.TransferEnd) {
            session.BlockUploadStart = 0;
            return DOV_BLOCK_UPLOAD_OPEN;
        }
        // The whole object came at once: acknowledge it and take the end frame.
        const uint16_t code = AwaitEndFrame(context, session.BlockAckSeq);
        return code == DOV_ERR_BLOCK_UPLOAD_END ? close_upload(context, session) : code;
    }

    Delivery next(session.BlockRemaining);
    const uint16_t code = ReceiveDelivery(context, session, acknowledgement(session.BlockAckSeq), 3, next);
    if (code == DOV_ERR_BLOCK_UPLOAD_END) return close_upload(context, session);
    if (code != DOV_OK) return code;
    deliver(session, next, data);
    return DOV_BLOCK_UPLOAD_OPEN;
}

} // namespace tarnvik

// Block upload: the server sends sub-blocks of up to 127 numbered segments,
// the client acknowledges each one with the last segment it took in sequence.
#include <algorithm>
#include <array>
#include <cstring>

#include "master/runtime/reply_wait.h"
#include "master/sdo/block_ring.h"
#include "master/sdo/block_transfers.h"
#include "master/sdo/sdo_exchange.h"
#include "master/sdo/sdo_session.h"

namespace tarnvik {
namespace {
constexpr uint8_t kSegmentsPerSubBlock = kBlockMostSegments;  // asked for in the initiate and in every acknowledgement
constexpr uint32_t kSegmentBytes = kSdoSegmentBytes;
// Sub-blocks in a row that bring no segment in sequence before the upload is
// given up, so that a server that keeps failing cannot hold the call forever.
constexpr unsigned kFruitlessSubBlockLimit = 8;

FrameData acknowledgement(uint8_t ack_seq) { return {kBlockAck, ack_seq, kSegmentsPerSubBlock}; }

// What waiting for the server came to. Protocol outcomes and codes never
// share a number, so that no value a driver returns can pass for the
// server's end frame.
struct Outcome {
    enum Kind : uint8_t { Done, EndFrame, Failed };
    Kind kind = Done;
    uint16_t code = DOV_OK;  // Failed: 96, 100 or the driver's code
    DOV_Msg abort{};         // Failed with 96 by the server's abort: its frame; else all 0

    static Outcome failed(uint16_t code) { return {Failed, code, {}}; }
    static Outcome aborted(const DOV_Msg &frame) { return {Failed, DOV_ERR_BLOCK_UPLOAD, frame}; }
};

// What one call hands to the application: the next kBlockUploadBytes of the
// object (or what remains of it), gathered in sequence from one sub-block, or
// from several when segments went missing on the way.
struct Delivery {
    Delivery(uint32_t remaining_bytes, bool sized)
        : Remaining(remaining_bytes),
          Sized(sized && remaining_bytes != 0),
          AllCame(sized && remaining_bytes == 0),
          Wanted(remaining_bytes == 0
                     ? kSegmentsPerSubBlock
                     : (std::min(remaining_bytes, kBlockUploadBytes) + kSegmentBytes - 1) / kSegmentBytes) {}

    // Bytes of the object still to come when the call began; 0 once all came,
    // and throughout a transfer whose size the server left open.
    uint32_t Remaining;
    bool Sized;    // bytes of an announced size are still to come
    bool AllCame;  // every byte of the announced size came: the end frame is due
    uint32_t Wanted;           // segments this delivery takes
    uint32_t Taken = 0;        // segments taken so far, in sequence
    bool TransferEnd = false;  // the transfer's last segment is among them
    std::array<uint8_t, kBlockUploadBytes> Bytes{};

    bool complete() const { return TransferEnd || Taken == Wanted; }
    // While bytes of the object are still to come, every frame of the server
    // is a segment (a last segment with an odd number from 65 up has the end
    // frame's pattern); after them, or with no size known, the pattern decides.
    bool end_frame_due() const { return Remaining == 0; }
    // Whether the next segment in sequence is the object's last one.
    bool next_is_final() const { return Sized && Remaining <= kBlockUploadBytes && Taken + 1 == Wanted; }
    // Object bytes in the next segment in sequence (7 unless it is the last
    // of a sized transfer).
    uint32_t next_bytes() const {
        return next_is_final() ? Remaining - Taken * kSegmentBytes : kSegmentBytes;
    }
};

// Gathers one sub-block answering the frame just sent: every frame of the
// node up to the segment numbered 127 or marked last. Only the segment with
// the next number in sequence is taken, and none beyond what the delivery
// wants; a second reception of the node's previous frame, and a segment out
// of sequence, are passed over. A segment numbered above the next one that
// carries 127 or the last-segment flag ends a sub-block that lost segments
// on the way: the acknowledgement then names the last one taken. Consumed
// records are cleared so that the cursor can rest on them. The time-out
// applies to each frame. Done with `acked` the number of the last segment
// taken from this sub-block (0: none); EndFrame; or Failed with 96 (abort,
// a segment of a sized transfer that ends it early, goes beyond its size,
// lacks bytes, or comes where the end frame is due) or 100.
Outcome CollectSubBlock(const SdoTransferContext &context, SdoSession &session, const ReplyWait &wait,
                        Delivery &delivery, uint8_t &acked) {
    acked = 0;
    if (wait.Ring == nullptr) return Outcome::failed(DOV_ERR_TIMEOUT);
    ReplyRingType &ring = *wait.Ring;
    uint32_t cursor = wait.Cursor;
    uint8_t expected = 1;
    for (;;) {
        DOV_Msg record;
        if (uint16_t code =
                SeekNodeRecord(context.port(), ring, cursor, context.response_cob_id(), context.timeout_ms(), record))
            return Outcome::failed(code);
        ring.record(cursor).clear_fields();
        if (RepeatsFrame(session.BlockLastFrame, record)) continue;  // received twice
        session.BlockLastFrame = record;

        const uint8_t command = record.Data[0];
        if (command == kSdoAbort) return Outcome::aborted(record);  // no segment is numbered 0
        if (delivery.end_frame_due() && IsBlockUploadEnd(command)) return {Outcome::EndFrame};
        if (delivery.AllCame) return Outcome::failed(DOV_ERR_BLOCK_UPLOAD);

        const uint8_t sequence = command & kBlockSequenceMask;
        const bool last = (command & kBlockSegmentLast) != 0;
        const bool sub_block_end = last || sequence == kSegmentsPerSubBlock;
        if (sequence != expected) {
            if (sequence > expected && sub_block_end) return {Outcome::Done};  // segments went missing
            continue;
        }
        ++expected;
        if (delivery.Taken < delivery.Wanted) {
            if (delivery.Sized && last != delivery.next_is_final()) return Outcome::failed(DOV_ERR_BLOCK_UPLOAD);
            // Of a last segment without a size, the server's end frame tells
            // the bytes; the application cuts them by the size anyway.
            const uint32_t carried = !last ? kSegmentBytes : delivery.Sized ? delivery.next_bytes() : 0;
            if (DataLength(record) < 1 + carried) return Outcome::failed(DOV_ERR_BLOCK_UPLOAD);
            std::memcpy(delivery.Bytes.data() + delivery.Taken * kSegmentBytes, record.Data + 1, kSegmentBytes);
            ++delivery.Taken;
            acked = sequence;
            delivery.TransferEnd = last;
        }
        if (sub_block_end) return {Outcome::Done};
    }
}

// Sends `request` (the start of the upload, or the acknowledgement of the
// previous call's sub-block) and gathers a delivery. After a sub-block with a
// gap, the acknowledgement names the last segment taken in sequence and the
// server sends the rest again, numbered from 1. Frames that came before a
// request cannot answer it: they are consumed first. Done with BlockAckSeq
// set for the next acknowledgement, EndFrame, or Failed with
// CollectSubBlock's code, 96 when sub-blocks keep bringing nothing, or the
// driver's code.
Outcome ReceiveDelivery(const SdoTransferContext &context, SdoSession &session, FrameData request,
                        Delivery &delivery) {
    unsigned fruitless = 0;
    for (;;) {
        ReplyWait wait;
        if (uint16_t code = context.SendAfterStale(request, wait)) return Outcome::failed(code);
        uint8_t acked = 0;
        if (const Outcome step = CollectSubBlock(context, session, wait, delivery, acked); step.kind != Outcome::Done)
            return step;
        if (delivery.complete()) {
            session.BlockAckSeq = acked;
            return {Outcome::Done};
        }
        fruitless = acked == 0 ? fruitless + 1 : 0;
        if (fruitless >= kFruitlessSubBlockLimit) return Outcome::failed(DOV_ERR_BLOCK_UPLOAD);
        request = acknowledgement(acked);
    }
}

// Acknowledges the sub-block that held the transfer's last segment; the
// server's end frame is due. EndFrame, or Failed with 96 for any other frame
// of the node (a second reception of the last segment aside), 100, or the
// driver's code.
Outcome AwaitEndFrame(const SdoTransferContext &context, SdoSession &session, uint8_t ack_seq) {
    ReplyWait wait;
    if (uint16_t code = context.SendAfterStale(acknowledgement(ack_seq), wait)) return Outcome::failed(code);
    if (wait.Ring == nullptr) return Outcome::failed(DOV_ERR_TIMEOUT);
    uint32_t cursor = wait.Cursor;
    for (;;) {
        DOV_Msg record;
        if (uint16_t code = SeekNodeRecord(context.port(), *wait.Ring, cursor, context.response_cob_id(),
                                           context.timeout_ms(), record))
            return Outcome::failed(code);
        wait.Ring->record(cursor).clear_fields();
        if (RepeatsFrame(session.BlockLastFrame, record)) continue;
        session.BlockLastFrame = record;
        if (record.Data[0] == kSdoAbort) return Outcome::aborted(record);
        return IsBlockUploadEnd(record.Data[0]) ? Outcome{Outcome::EndFrame} : Outcome::failed(DOV_ERR_BLOCK_UPLOAD);
    }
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
    const uint16_t code = context.Send({kBlockEndResponse}, wait);
    session.BlockRemaining = 0;
    session.BlockAckSeq = 0;
    PauseOnPortClock(context.port(), 1);
    if (wait.Ring != nullptr) {
        ReplyRingType &ring = *wait.Ring;
        const uint32_t next = ReplyRingType::next(ring.read_position());
        if (next != ring.write_position()) ring.consume_through(next);
    }
    return code;
}

// A failure's code; a 96 leaves its message record in the caller's buffer:
// the server's abort frame, or all 0 when the server did not abort.
uint16_t failure(const Outcome &outcome, uint8_t *data) {
    if (outcome.code == DOV_ERR_BLOCK_UPLOAD) std::memcpy(data, &outcome.abort, sizeof outcome.abort);
    return outcome.code;
}
} // namespace

uint16_t SdoReadBlock(NodeCall call, uint8_t *data) {
    const SdoTransferContext context(call.port(), call.id());
    SdoSession &session = SdoSessionOf(call.port(), call.id());

    if (session.BlockUploadStart == 1) {
        // First call after the initiate: start the upload.
        Delivery first(session.BlockRemaining, session.BlockUploadSized);
        const Outcome step = ReceiveDelivery(context, session, {kBlockUploadStart}, first);
        if (step.kind == Outcome::EndFrame) return DOV_ERR_BLOCK_UPLOAD_END;
        if (step.kind == Outcome::Failed) return failure(step, data);
        if (!first.TransferEnd) {
            deliver(session, first, data);
            session.BlockUploadStart = 0;
            return DOV_BLOCK_UPLOAD_OPEN;
        }
        // The whole object came at once: acknowledge it and take the end
        // frame; the data goes to the caller only once that came.
        const Outcome end = AwaitEndFrame(context, session, session.BlockAckSeq);
        if (end.kind != Outcome::EndFrame) return failure(end, data);
        deliver(session, first, data);
        return close_upload(context, session);
    }

    Delivery next(session.BlockRemaining, session.BlockUploadSized);
    const Outcome step = ReceiveDelivery(context, session, acknowledgement(session.BlockAckSeq), next);
    if (step.kind == Outcome::EndFrame) return close_upload(context, session);
    if (step.kind == Outcome::Failed) return failure(step, data);
    deliver(session, next, data);
    return DOV_BLOCK_UPLOAD_OPEN;
}

} // namespace tarnvik

// Block download: the client sends sub-blocks of up to the granted number of
// segments back to back; the server acknowledges each sub-block.
#include <algorithm>
#include <cstring>

#include "master/runtime/reply_wait.h"
#include "master/sdo/block_ring.h"
#include "master/sdo/block_transfers.h"
#include "master/sdo/cob_id_objects.h"
#include "master/sdo/sdo_exchange.h"
#include "master/sdo/sdo_session.h"

namespace tarnvik {
namespace {
constexpr uint32_t kAbortGraceMs = 500;

// Looks only at the newest record of the ring: when it is an unread abort of
// the node, it is consumed and the result is 97; otherwise 0, nothing changed.
uint16_t CheckBlockAbort(const ReplyWait &wait, uint32_t response_cob_id) {
    if (wait.Ring == nullptr) return DOV_OK;
    ReplyRingType &ring = *wait.Ring;
    const uint32_t newest = ReplyRingType::previous(ring.write_position());
    if (newest == ring.read_position()) return DOV_OK;  // consumed already
    const DOV_Msg record = ring.record(newest).load();
    if (record.CobId != response_cob_id || record.Data[0] != kSdoAbort) return DOV_OK;
    ring.consume_through(newest);
    return DOV_ERR_BLOCK_DOWNLOAD;
}

// After a server abort, the cursor comes to rest on the node's next frame
// arriving within the grace; on the abort itself when none comes.
void await_frame_after_abort(const SdoTransferContext &context, ReplyRingType &ring, uint32_t &cursor) {
    Port &port = context.port();
    const uint32_t start = port.now();
    for (;;) {
        const ArrivalWatch watch(port);
        const uint32_t next = ReplyRingType::next(cursor);
        if (next != ring.write_position()) {
            cursor = next;
            if (ring.record(cursor).load().CobId == context.response_cob_id()) return;
            continue;
        }
        if (ring.record(cursor).load().CobId == context.response_cob_id()) return;
        if (TimedOut(start, port.now(), kAbortGraceMs)) return;
        watch.sleep_until(TimeOutTick(start, kAbortGraceMs));
    }
}

// What WaitBlockAck waits for.
enum class Awaited : uint8_t {
    SubBlockAck,  // 0xA2 for the segments just sent
    EndResponse,  // 0xA1 for the end request
};

// The server's answer to a sub-block (0xA2: `ack_seq` and `block_size`
// receive the acknowledged sequence number and the next block size) or to
// the end request (0xA1: both left as they were): 0. Any other answer fails
// the transfer: 97 with both outputs 0; for the end request only, an abort
// followed within the grace by the node's 0xA1 gives 0 after all. In the end
// wait, a second reception of the sub-block's acknowledgement `previous` is
// passed over. `answer` receives the frame taken. 100 when nothing comes
// within the time-out.
uint16_t WaitBlockAck(const SdoTransferContext &context, const ReplyWait &wait, Awaited awaited, uint8_t &ack_seq,
                      uint8_t &block_size, DOV_Msg &answer, const DOV_Msg *previous = nullptr) {
    if (wait.Ring == nullptr) return DOV_ERR_TIMEOUT;
    ReplyRingType &ring = *wait.Ring;
    uint32_t cursor = wait.Cursor;
    DOV_Msg &record = answer;
    for (;;) {
        if (uint16_t code =
                SeekNodeRecord(context.port(), ring, cursor, context.response_cob_id(), context.timeout_ms(), record))
            return code;
        if (previous == nullptr || !RepeatsFrame(*previous, record)) break;
        ring.record(cursor).clear_fields();
    }
    const uint8_t command = record.Data[0];
    if (awaited == Awaited::EndResponse && command == kBlockEndResponse) return DOV_OK;
    if (awaited == Awaited::SubBlockAck && command == kBlockAck && DataLength(record) >= 3) {
        ack_seq = record.Data[1];
        block_size = record.Data[2];
        return DOV_OK;
    }
    ack_seq = 0;
    block_size = 0;
    if (command != kSdoAbort || awaited != Awaited::EndResponse) return DOV_ERR_BLOCK_DOWNLOAD;

    PauseOnPortClock(context.port(), 1);
    await_frame_after_abort(context, ring, cursor);
    ring.consume_through(cursor);
    return ring.record(cursor).load().Data[0] == kBlockEndResponse ? uint16_t{DOV_OK}
                                                                     : uint16_t{DOV_ERR_BLOCK_DOWNLOAD};
}

uint32_t value_of(const FrameData &segment) { return ReadLe32(segment.data() + 1); }
} // namespace

uint16_t SdoWriteBlock(NodeCall call, uint8_t &ack_seq, const uint8_t *data) {
    SdoSession &session = SdoSessionOf(call.port(), call.id());
    if (session.BlockRemaining == 0) return DOV_ERR_NOTHING_TO_SEND;
    const SdoTransferContext context(call.port(), call.id());
    const uint32_t unsent_at_start = session.BlockRemaining;
    const uint8_t sub_block_segments = std::min(session.BlockSize, kBlockMostSegments);

    session.BlockSeqNo = 0;
    ReplyWait wait;
    FrameData segment{};
    bool transfer_end = false;
    uint32_t unused = 0;  // bytes of the transfer's last segment without data
    for (;;) {
        ++session.BlockSeqNo;
        const uint8_t *bytes = data + (session.BlockSeqNo - 1u) * kSdoSegmentBytes;
        segment = {};
        transfer_end = session.BlockRemaining <= kSdoSegmentBytes;
        if (transfer_end) {
            segment[0] = static_cast<uint8_t>(kBlockSegmentLast | session.BlockSeqNo);
            std::memcpy(segment.data() + 1, bytes, session.BlockRemaining);
            unused = kSdoSegmentBytes - session.BlockRemaining;
        } else {
            segment[0] = session.BlockSeqNo;
            std::memcpy(segment.data() + 1, bytes, kSdoSegmentBytes);
            session.BlockRemaining -= kSdoSegmentBytes;
        }
        // The sub-block's answer comes after its first segment: what came
        // before (a second reception of the previous acknowledgement, say)
        // answers nothing of it.
        if (uint16_t code = session.BlockSeqNo == 1 ? context.SendAfterStale(segment, wait)
                                                    : context.SendOnly(segment))
            return code;
        if (transfer_end || session.BlockSeqNo >= sub_block_segments) break;
        // Between segments only a glance at the newest answer.
        if (uint16_t code = CheckBlockAbort(wait, context.response_cob_id())) {
            session.BlockRemaining = 0;
            return code;
        }
    }

    DOV_Msg acknowledged{};
    if (uint16_t code = WaitBlockAck(context, wait, Awaited::SubBlockAck, ack_seq, session.BlockSize, acknowledged)) {
        if (code == DOV_ERR_BLOCK_DOWNLOAD) session.BlockRemaining = 0;  // the transfer is over
        return code;
    }
    if (ack_seq > session.BlockSeqNo) {
        // The server claims segments that were never sent: the transfer
        // cannot go on. The data ends where the caller's sub-block ended.
        ack_seq = 0;
        session.BlockRemaining = 0;
        const uint16_t code = context.SendOnly(
            ClientAbort(session.BlockIndex, session.BlockSubIndex, kAbortInvalidSequence));
        return code != DOV_OK ? code : uint16_t{DOV_ERR_BLOCK_DOWNLOAD};
    }
    if (ack_seq != session.BlockSeqNo) {
        // The server keeps only what it acknowledged: the rest counts as
        // unsent again, so a call with the data advanced by ack_seq x 7
        // resumes the transfer where the server stands.
        session.BlockRemaining = unsent_at_start - ack_seq * kSdoSegmentBytes;
        return DOV_ERR_BLOCK_ACK_SEQ;
    }
    session.BlockSeqNo = 0;
    if (!transfer_end) return DOV_BLOCK_DOWNLOAD_OPEN;

    session.BlockRemaining = 0;
    ReplyWait end;
    if (uint16_t code = context.SendAfterStale({BlockEndDownloadCommand(unused)}, end)) return code;
    uint8_t end_ack = ack_seq;
    uint8_t end_block_size = session.BlockSize;
    DOV_Msg end_answer{};
    if (uint16_t code =
            WaitBlockAck(context, end, Awaited::EndResponse, end_ack, end_block_size, end_answer, &acknowledged))
        return code;
    UpdateRegistryForCobIdObject(call.port(), call.node(), session.BlockCobIdObject, value_of(segment));
    return DOV_OK;
}

} // namespace tarnvik

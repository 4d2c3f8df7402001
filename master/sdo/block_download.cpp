// Block download: the client sends sub-blocks of up to the granted number of
// segments back to back; the server acknowledges each sub-block.
#include <algorithm>
#include <cstring>
#include <thread>

#include "master/runtime/entry_checks.h"
#include "master/runtime/master_record.h"
#include "master/sdo/block_ring.h"
#include "master/sdo/block_transfers.h"
#include "master/sdo/cob_id_objects.h"
#include "master/sdo/sdo_exchange.h"
#include "platform/platform.h"

namespace tarnvik {
namespace {
constexpr uint8_t kBlockAck = 0xA2;
constexpr uint8_t kEndResponse = 0xA1;
// No CRC; the count of bytes without data in the last segment goes as 0.
constexpr uint8_t kEndDownloadRequest = 0xC1;
constexpr uint8_t kLastSegmentFlag = 0x80;
constexpr uint8_t kMostSegments = 127;  // a higher number would read as the last-segment flag
constexpr uint32_t kSegmentBytes = 7;
constexpr uint32_t kAbortGraceMs = 500;

// Looks only at the newest record of the ring: when it is an unread abort of
// the node, it is consumed and the result is 97; otherwise 0, nothing changed.
uint16_t CheckBlockAbort(const FrameRecord &sent, uint32_t response_cob_id) {
    if (sent.buffers == nullptr) return DOV_OK;
    SdoResponseRing &ring = sent.buffers->SdoResponses;
    const uint32_t newest = (ring.write_position() + SdoResponseRing::kSize - 1) % SdoResponseRing::kSize;
    if (newest == ring.read_position()) return DOV_OK;  // consumed already
    const DOV_Msg record = ring.record(newest).load();
    if (record.CobId != response_cob_id || record.Data[0] != kSdoAbort) return DOV_OK;
    ring.set_read_position(newest);
    return DOV_ERR_BLOCK_DOWNLOAD;
}

// The server's answer to a sub-block or to the end request: 0xA2 gives the
// acknowledged sequence number and the next block size, 0xA1 leaves both
// outputs as they were; both give 0. An abort gives 97 unless the node's next
// frame, arriving within the grace, is 0xA1 (then 0); any other frame 97. The
// outputs become 0 for both. 100 when nothing comes within the time-out.
uint16_t WaitBlockAck(const FrameRecord &sent, uint32_t response_cob_id, uint8_t &ack_seq, uint8_t &block_size,
                      uint32_t timeout_ms) {
    if (sent.buffers == nullptr) return DOV_ERR_TIMEOUT;
    SdoResponseRing &ring = sent.buffers->SdoResponses;
    uint32_t cursor = sent.wait_cursor;
    DOV_Msg record;
    if (uint16_t code = SeekNodeRecord(ring, cursor, response_cob_id, timeout_ms, record)) return code;
    const uint8_t command = record.Data[0];
    if (command == kEndResponse) return DOV_OK;
    if (command == kBlockAck) {
        ack_seq = record.Data[1];
        block_size = record.Data[2];
        return DOV_OK;
    }
    ack_seq = 0;
    block_size = 0;
    platform::sleep_ms(1);
    if (command != kSdoAbort) return DOV_ERR_BLOCK_DOWNLOAD;

    // The cursor comes to rest on the node's next frame; the abort itself
    // when nothing of the node has come after it.
    const uint32_t start = platform::tick_count();
    for (;;) {
        const uint32_t next = SdoResponseRing::next(cursor);
        if (next != ring.write_position()) {
            cursor = next;
            if (ring.record(cursor).load().CobId == response_cob_id) break;
            continue;
        }
        if (ring.record(cursor).load().CobId == response_cob_id) break;
        if (static_cast<uint32_t>(platform::tick_count() - start) > kAbortGraceMs) break;
        std::this_thread::yield();
    }
    ring.set_read_position(cursor);
    return ring.record(cursor).load().Data[0] == kEndResponse ? uint16_t{DOV_OK} : uint16_t{DOV_ERR_BLOCK_DOWNLOAD};
}

uint32_t value_of(const FrameData &segment) {
    return segment[1] | (segment[2] << 8) | (segment[3] << 16) | (static_cast<uint32_t>(segment[4]) << 24);
}
} // namespace

uint16_t SdoWriteBlock(PortAddress address, uint8_t node_id, uint8_t &ack_seq, const uint8_t *data) {
    PortMaster *master = nullptr;
    NodeRecord *node = nullptr;
    if (uint16_t code = EnterNode(address, node_id, ServiceClass::Sdo, master, node)) return code;
    if (node->BlockRemaining == 0) return DOV_ERR_NOTHING_TO_SEND;
    const SdoTransferContext context(address, node_id, 0, 0, master->SdoTimeout.load());
    const uint32_t unsent_at_start = node->BlockRemaining;
    const uint8_t sub_block_segments = std::min(node->BlockSize, kMostSegments);

    node->BlockSeqNo = 0;
    FrameRecord frame;
    FrameData segment{};
    bool transfer_end = false;
    for (;;) {
        ++node->BlockSeqNo;
        const uint8_t *bytes = data + (node->BlockSeqNo - 1u) * kSegmentBytes;
        segment = {};
        transfer_end = node->BlockRemaining <= kSegmentBytes;
        if (transfer_end) {
            segment[0] = static_cast<uint8_t>(kLastSegmentFlag | node->BlockSeqNo);
            std::memcpy(segment.data() + 1, bytes, node->BlockRemaining);
        } else {
            segment[0] = node->BlockSeqNo;
            std::memcpy(segment.data() + 1, bytes, kSegmentBytes);
            node->BlockRemaining -= kSegmentBytes;
        }
        if (uint16_t code = context.Send(frame, 8, segment)) return code;
        if (transfer_end || node->BlockSeqNo >= sub_block_segments) break;
        // Between segments only a glance at the newest answer.
        if (uint16_t code = CheckBlockAbort(frame, context.response_cob_id)) return code;
    }

    if (uint16_t code = WaitBlockAck(frame, context.response_cob_id, ack_seq, node->BlockSize, context.timeout_ms))
        return code;
    if (ack_seq != node->BlockSeqNo) {
        // The server keeps only what it acknowledged: the rest counts as
        // unsent again, so a call with the data advanced by ack_seq x 7
        // resumes the transfer where the server stands.
        if (ack_seq < node->BlockSeqNo) node->BlockRemaining = unsent_at_start - ack_seq * kSegmentBytes;
        return DOV_ERR_BLOCK_ACK_SEQ;
    }
    node->BlockSeqNo = 0;
    if (!transfer_end) return DOV_BLOCK_DOWNLOAD_OPEN;

    node->BlockRemaining = 0;
    FrameRecord end;
    if (uint16_t code = context.Send(end, 1, {kEndDownloadRequest})) return code;
    uint8_t end_ack = ack_seq;
    uint8_t end_block_size = node->BlockSize;
    if (uint16_t code = WaitBlockAck(end, context.response_cob_id, end_ack, end_block_size, context.timeout_ms))
        return code;
    UpdateRegistryForCobIdObject(*master, *node, node->BlockCobIdObject, value_of(segment));
    return DOV_OK;
}

} // namespace tarnvik

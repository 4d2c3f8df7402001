#include "master/sdo/sdo_transfers.h"

#include <algorithm>
#include <cstring>

#include "master/sdo/cob_id_objects.h"
#include "master/sdo/sdo_exchange.h"
#include "master/sdo/sdo_session.h"

namespace tarnvik {
namespace {
// Zeroes the last `count` data bytes (those the server marked as unused).
void clear_tail(DOV_Msg &msg, unsigned count) {
    count = std::min(count, 8u);
    std::memset(msg.Data + 8 - count, 0, count);
}

uint32_t flip(uint32_t toggle) { return toggle == 0 ? 1 : 0; }

void close_downloads(SdoSession &session) {
    session.SegmentRemaining = 0;
    session.BlockSeqNo = 0;
    session.BlockRemaining = 0;
    session.BlockCobIdObject = kNoCobIdObject;
}
} // namespace

uint16_t SdoReadData(NodeCall call, uint16_t index, uint8_t sub_index, DOV_Msg &response, uint32_t &size,
                     uint8_t block) {
    const SdoTransferContext context(call.port(), call.id());
    SdoSession &session = SdoSessionOf(call.port(), call.id());

    FrameData request = Multiplexed(block ? kBlockUploadInitiate : kUploadInitiate, index, sub_index);
    if (block) request[4] = kBlockMostSegments;
    ReplyWait wait;
    if (uint16_t code = context.Send(request, wait)) return code;
    DOV_Msg answer;
    if (uint16_t code = WaitSdoResponse(context, wait, request, answer)) return code;
    if (!FitsUploadInitiate(answer, block != 0)) return DOV_ERR_WRONG_ANSWER;

    const uint8_t command = answer.Data[0];
    uint16_t result = DOV_OK;
    if (command == kSegmentedUploadResponse) {
        session.SdoToggle = 0;
        session.SegmentRemaining = ResponseValue(answer);
        result = DOV_SEG_UPLOAD_OPEN;
    } else if (IsBlockUploadResponse(command)) {
        session.BlockUploadStart = 1;
        // Without its size bit the answer announces no size: D4..D7 are not
        // one (the transfer then runs as one whose size is left open).
        session.BlockRemaining = (command & kBlockSizeBit) != 0 ? ResponseValue(answer) : 0;
        session.BlockUploadSized = session.BlockRemaining != 0;
        NoteBlockFrame(session, answer);
        result = DOV_BLOCK_UPLOAD_OPEN;
    } else if (command != kSdoAbort) {
        clear_tail(answer, ExpeditedUnused(command));
    }
    response = answer;
    // Only an opened block upload has its size in BlockRemaining; a server may
    // answer a block initiate with a normal upload or an abort.
    if (block == 1 && result == DOV_BLOCK_UPLOAD_OPEN) size = session.BlockRemaining;
    else if (command == kSegmentedUploadResponse) size = session.SegmentRemaining;
    else size = 4 - ExpeditedUnused(command);
    return result;
}

uint16_t SdoReadSegment(NodeCall call, DOV_Msg &response) {
    const SdoTransferContext context(call.port(), call.id());
    SdoSession &session = SdoSessionOf(call.port(), call.id());

    const FrameData request{static_cast<uint8_t>(kUploadSegmentRequest | (session.SdoToggle ? kToggleBit : 0))};
    DOV_Msg answer{};
    ReplyWait wait;
    uint16_t result = context.Send(request, wait);
    if (result == DOV_OK) {
        result = WaitSdoSegment(context, wait, request, answer);
        if (result == DOV_OK && !CarriesUploadSegment(answer)) result = DOV_ERR_WRONG_ANSWER;
        if (result == DOV_OK && answer.Data[0] != kSdoAbort) {
            if (answer.Data[0] & kLastSegmentBit) clear_tail(answer, SegmentUnused(answer.Data[0]));
            else result = DOV_SEG_UPLOAD_OPEN;
        }
        if (result != DOV_OK && result != DOV_SEG_UPLOAD_OPEN) answer = DOV_Msg{};
    }
    response = answer;
    session.SdoToggle = flip(session.SdoToggle);
    return result;
}

uint16_t SdoWriteData(NodeCall call, uint16_t index, uint8_t sub_index, uint32_t size, DOV_Msg &response,
                      const uint8_t *data, uint8_t block) {
    const SdoTransferContext context(call.port(), call.id());
    SdoSession &session = SdoSessionOf(call.port(), call.id());
    response = DOV_Msg{};
    if (size == 0) return DOV_ERR_NOTHING_TO_SEND;
    const bool expedited = block == 0 && size <= 4;
    if (expedited && data == nullptr) return DOV_ERR_NULL_POINTER;

    FrameData request;
    if (block) {
        request = Multiplexed(kBlockDownloadInitiate, index, sub_index);
        PutLe32(request.data() + 4, size);
    } else if (!expedited) {
        request = Multiplexed(kSegmentedDownloadInitiate, index, sub_index);
        PutLe32(request.data() + 4, size);
    } else {
        request = Multiplexed(ExpeditedDownloadCommand(size), index, sub_index);
        std::memcpy(request.data() + 4, data, size);
    }
    ReplyWait wait;
    DOV_Msg answer;
    uint16_t code = context.Send(request, wait);
    if (code == DOV_OK) code = WaitSdoResponse(context, wait, request, answer);
    if (code == DOV_OK && !FitsDownloadInitiate(answer, block != 0)) code = DOV_ERR_WRONG_ANSWER;
    if (code != DOV_OK) {
        // A failed initiate leaves no download open: segment calls that
        // follow (an application may take a driver's code for 91 or 93) then
        // read nothing of the caller's data on an earlier transfer's count.
        close_downloads(session);
        return code;
    }

    const uint8_t command = answer.Data[0];
    uint16_t result = DOV_OK;
    if (command != kSdoAbort) {
        close_downloads(session);
        if (block) {
            session.BlockCobIdObject = CobIdObjectOf(answer);
            session.BlockRemaining = size;
            session.BlockSize = answer.Data[4];
            session.BlockIndex = index;
            session.BlockSubIndex = sub_index;
            clear_tail(answer, 3);
            result = DOV_BLOCK_DOWNLOAD_OPEN;
        } else if (!expedited) {
            session.SegmentRemaining = size;
            session.SdoToggle = 1;
            clear_tail(answer, 4);
            result = DOV_SEG_DOWNLOAD_OPEN;
        } else {
            clear_tail(answer, 4);
            UpdateRegistryForCobIdObject(call.port(), call.node(), CobIdObjectOf(answer), RequestValue(request));
        }
    }
    response = answer;
    return result;
}

uint16_t SdoWriteSegment(NodeCall call, DOV_Msg &response, const uint8_t *data) {
    const SdoTransferContext context(call.port(), call.id());
    SdoSession &session = SdoSessionOf(call.port(), call.id());
    session.SdoToggle = flip(session.SdoToggle);
    const uint8_t toggle = session.SdoToggle ? kToggleBit : 0;
    const uint32_t remaining = session.SegmentRemaining;

    DOV_Msg answer{};
    bool more = false;  // the server took a segment that was not the last
    uint16_t result = DOV_OK;
    if (data != nullptr) {
        FrameData segment{};
        if (remaining > kSdoSegmentBytes) {
            segment[0] = toggle;
            std::memcpy(segment.data() + 1, data, kSdoSegmentBytes);
        } else if (remaining > 0) {
            segment[0] = static_cast<uint8_t>(toggle + (kSdoSegmentBytes - remaining) * 2 + kLastSegmentBit);
            std::memcpy(segment.data() + 1, data, remaining);
        } else {
            segment[0] = static_cast<uint8_t>(toggle + 0x0F);
        }
        ReplyWait wait;
        result = context.Send(segment, wait);
        if (result == DOV_OK) {
            result = WaitSdoSegment(context, wait, segment, answer);
            if (result == DOV_OK) {
                if (answer.Data[0] != kSdoAbort) clear_tail(answer, 7);
                if (remaining > kSdoSegmentBytes) {
                    result = DOV_SEG_DOWNLOAD_OPEN;
                    more = true;
                }
            } else {
                answer = DOV_Msg{};
            }
        }
    }
    response = answer;
    // Decided by what happened, never by the code: a driver may return any
    // number.
    session.SegmentRemaining = more ? remaining - kSdoSegmentBytes : 0;
    return result;
}

uint16_t SdoAbortTransmission(NodeCall call) {
    const SdoTransferContext context(call.port(), call.id());
    return context.SendOnly(ClientAbort(0, 0, kAbortGeneralError));
}

} // namespace tarnvik

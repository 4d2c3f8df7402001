#include "master/sdo/sdo_transfers.h"

#include <algorithm>
#include <cstring>

#include "master/runtime/entry_checks.h"
#include "master/runtime/master_record.h"
#include "master/sdo/cob_id_objects.h"
#include "master/sdo/sdo_exchange.h"

namespace tarnvik {
namespace {
// Initiate command bytes.
constexpr uint8_t kUploadInitiate = 0x40;
constexpr uint8_t kBlockUploadInitiate = 0xA0;
constexpr uint8_t kSegmentedUploadResponse = 0x41;
constexpr uint8_t kSegmentedDownloadInitiate = 0x21;
constexpr uint8_t kBlockDownloadInitiate = 0xC2;  // size announced, no CRC
constexpr uint8_t kDownloadResponse = 0x60;
constexpr uint8_t kBlocksPerSubBlock = 0x7F;

FrameData multiplexed(uint8_t command, uint16_t index, uint8_t sub_index) {
    return {command, static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8), sub_index};
}

void put_value(FrameData &data, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) data[4 + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Zeroes the last `count` data bytes (those the server marked as unused).
void clear_tail(DOV_Msg &msg, unsigned count) {
    count = std::min(count, 8u);
    std::memset(msg.Data + 8 - count, 0, count);
}

uint32_t flip(uint32_t toggle) { return toggle == 0 ? 1 : 0; }
} // namespace

uint16_t SdoReadData(PortAddress address, uint8_t node_id, uint16_t index, uint8_t sub_index, DOV_Msg &response,
                     uint32_t &size, uint8_t block) {
    PortMaster *master = nullptr;
    NodeRecord *node = nullptr;
    if (uint16_t code = EnterNode(address, node_id, ServiceClass::Sdo, master, node)) return code;
    const SdoTransferContext context(address, node_id, index, sub_index, master->SdoTimeout.load());

    FrameRecord frame;
    FrameData request = multiplexed(block ? kBlockUploadInitiate : kUploadInitiate, index, sub_index);
    if (block) request[4] = kBlocksPerSubBlock;
    if (uint16_t code = context.Send(frame, block ? 5 : 4, request)) return code;
    DOV_Msg answer;
    if (uint16_t code = WaitSdoResponse(frame, answer, context.response_cob_id, context.timeout_ms)) return code;

    const uint8_t command = answer.Data[0];
    uint16_t result = DOV_OK;
    if (command == kSegmentedUploadResponse) {
        node->SdoToggle = 0;
        node->SegmentRemaining = ResponseValue(answer);
        result = DOV_SEG_UPLOAD_OPEN;
    } else if ((command & 0xF0) == 0xC0) {
        node->BlockUploadStart = 1;
        node->BlockRemaining = ResponseValue(answer);
        result = DOV_BLOCK_UPLOAD_OPEN;
    } else if (command != kSdoAbort) {
        clear_tail(answer, (command >> 2) & 0x03);  // expedited: n bytes unused
    }
    response = answer;
    // Only an opened block upload has its size in BlockRemaining; a server may
    // answer a block initiate with a normal upload or an abort.
    if (block == 1 && result == DOV_BLOCK_UPLOAD_OPEN) size = node->BlockRemaining;
    else if (command == kSegmentedUploadResponse) size = node->SegmentRemaining;
    else size = 4 - ((command >> 2) & 0x03);
    return result;
}

uint16_t SdoReadSegment(PortAddress address, uint8_t node_id, DOV_Msg &response) {
    PortMaster *master = nullptr;
    NodeRecord *node = nullptr;
    if (uint16_t code = EnterNode(address, node_id, ServiceClass::Sdo, master, node)) return code;
    const SdoTransferContext context(address, node_id, 0, 0, master->SdoTimeout.load());

    FrameRecord frame;
    DOV_Msg answer{};
    uint16_t result = context.Send(frame, 1, {static_cast<uint8_t>(node->SdoToggle == 0 ? 0x60 : 0x70)});
    if (result == DOV_OK) result = WaitSdoSegment(frame, answer, context.response_cob_id, context.timeout_ms);
    if (result == DOV_OK && answer.Data[0] != kSdoAbort) {
        if (answer.Data[0] & 0x01) clear_tail(answer, (answer.Data[0] >> 1) & 0x07);  // last segment
        else result = DOV_SEG_UPLOAD_OPEN;
    }
    if (result != DOV_OK && result != DOV_SEG_UPLOAD_OPEN) answer = DOV_Msg{};
    response = answer;
    node->SdoToggle = flip(node->SdoToggle);
    return result;
}

uint16_t SdoWriteData(PortAddress address, uint8_t node_id, uint16_t index, uint8_t sub_index, uint32_t size,
                      DOV_Msg &response, const uint8_t *data, uint8_t block) {
    PortMaster *master = nullptr;
    NodeRecord *node = nullptr;
    if (uint16_t code = EnterNode(address, node_id, ServiceClass::Sdo, master, node)) return code;
    const SdoTransferContext context(address, node_id, index, sub_index, master->SdoTimeout.load());
    response = DOV_Msg{};
    if (size == 0) return DOV_ERR_NOTHING_TO_SEND;
    const bool expedited = block == 0 && size <= 4;
    if (expedited && data == nullptr) return DOV_ERR_NULL_POINTER;

    FrameData request;
    if (block) {
        request = multiplexed(kBlockDownloadInitiate, index, sub_index);
        put_value(request, size);
    } else if (!expedited) {
        request = multiplexed(kSegmentedDownloadInitiate, index, sub_index);
        put_value(request, size);
    } else {
        request = multiplexed(static_cast<uint8_t>(0x23 + 4 * (4 - size)), index, sub_index);
        std::memcpy(request.data() + 4, data, size);
    }
    FrameRecord frame;
    if (uint16_t code = context.Send(frame, 8, request)) return code;
    DOV_Msg answer;
    if (uint16_t code = WaitSdoResponse(frame, answer, context.response_cob_id, context.timeout_ms)) return code;

    const uint8_t command = answer.Data[0];
    uint16_t result = DOV_OK;
    if (command != kSdoAbort) {
        node->SegmentRemaining = 0;
        node->BlockSeqNo = 0;
        node->BlockRemaining = 0;
        node->BlockCobIdObject = 0;
        if (size > 4 && command == kDownloadResponse) {
            node->SegmentRemaining = size;
            node->SdoToggle = 1;
            clear_tail(answer, 4);
            result = DOV_SEG_DOWNLOAD_OPEN;
        } else if ((command & 0xA0) == 0xA0) {
            node->BlockCobIdObject = CobIdObjectOf(answer);
            node->BlockRemaining = size;
            node->BlockSize = answer.Data[4];
            clear_tail(answer, 3);
            result = DOV_BLOCK_DOWNLOAD_OPEN;
        } else {
            clear_tail(answer, 4);
            if (command == kDownloadResponse && expedited)
                UpdateRegistryAfterWrite(*master, *node, CobIdObjectOf(answer), request);
        }
    }
    response = answer;
    return result;
}

uint16_t SdoWriteSegment(PortAddress address, uint8_t node_id, DOV_Msg &response, const uint8_t *data) {
    PortMaster *master = nullptr;
    NodeRecord *node = nullptr;
    if (uint16_t code = EnterNode(address, node_id, ServiceClass::Sdo, master, node)) return code;
    const SdoTransferContext context(address, node_id, 0, 0, master->SdoTimeout.load());
    node->SdoToggle = flip(node->SdoToggle);
    const uint8_t toggle = static_cast<uint8_t>(node->SdoToggle << 4);
    const uint32_t remaining = node->SegmentRemaining;

    DOV_Msg answer{};
    uint16_t result = DOV_OK;
    if (data != nullptr) {
        FrameData segment{};
        if (remaining > 7) {
            segment[0] = toggle;
            std::memcpy(segment.data() + 1, data, 7);
        } else if (remaining > 0) {
            segment[0] = static_cast<uint8_t>(toggle + (7 - remaining) * 2 + 1);
            std::memcpy(segment.data() + 1, data, remaining);
        } else {
            segment[0] = static_cast<uint8_t>(toggle + 0x0F);
        }
        FrameRecord frame;
        result = context.Send(frame, 8, segment);
        if (result == DOV_OK) result = WaitSdoSegment(frame, answer, context.response_cob_id, context.timeout_ms);
        if (result == DOV_OK) {
            if (answer.Data[0] != kSdoAbort) clear_tail(answer, 7);
            if (remaining > 7) result = DOV_SEG_DOWNLOAD_OPEN;
        } else {
            answer = DOV_Msg{};
        }
    }
    response = answer;
    node->SegmentRemaining = result == DOV_SEG_DOWNLOAD_OPEN ? remaining - 7 : 0;
    return result;
}

uint16_t SdoAbortTransmission(PortAddress address, uint8_t node_id) {
    PortMaster *master = nullptr;
    NodeRecord *node = nullptr;
    if (uint16_t code = EnterNode(address, node_id, ServiceClass::Abort, master, node)) return code;
    const SdoTransferContext context(address, node_id, 0, 0, master->SdoTimeout.load());
    FrameRecord frame;
    return context.Send(frame, 8, {kSdoAbort, 0, 0, 0, 0x00, 0x00, 0x00, 0x08});
}

} // namespace tarnvik

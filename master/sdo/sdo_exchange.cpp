#include "master/sdo/sdo_exchange.h"

#include "master/runtime/reply_wait.h"

namespace tarnvik {

SdoTransferContext::SdoTransferContext(Port &port, uint8_t node_id)
    : port_(port), node_id_(node_id), timeout_ms_(port.sdo_timeout()) {}

uint16_t SdoTransferContext::Send(const FrameData &data, ReplyWait &wait) const {
    wait = PrepareReplyWait(port_, ReplyRing::SdoResponses);
    return SendOnly(data);
}

uint16_t SdoTransferContext::SendAfterStale(const FrameData &data, ReplyWait &wait) const {
    if (MessageBufferSet *buffers = port_.buffers()) {
        ReplyRingType &ring = buffers->SdoResponses;
        const uint32_t write = ring.write_position();
        uint32_t through = ReplyRingType::previous(write);
        for (uint32_t position = ReplyRingType::next(ring.read_position()); position != write;
             position = ReplyRingType::next(position)) {
            const DOV_Msg record = ring.record(position).load();
            if (record.CobId == response_cob_id() && record.Data[0] == kSdoAbort) {
                through = ReplyRingType::previous(position);
                break;
            }
        }
        ring.consume_through(through);
    }
    return Send(data, wait);
}

uint16_t SdoTransferContext::SendOnly(const FrameData &data) const {
    return SendFrame(port_.address(), ComposeFrame(request_cob_id(), 0, 0, kSdoFrameDlc, data));
}

uint16_t WaitSdoResponse(const SdoTransferContext &context, const ReplyWait &wait, const FrameData &request,
                         DOV_Msg &out) {
    return WaitInRing(context.port(), wait, context.timeout_ms(), out, [&](const DOV_Msg &record) {
        // The multiplexer must be within the frame's data.
        return record.CobId == context.response_cob_id() && DataLength(record) >= 4 &&
               record.Data[1] == request[1] && record.Data[2] == request[2] && record.Data[3] == request[3];
    });
}

uint16_t WaitSdoSegment(const SdoTransferContext &context, const ReplyWait &wait, const FrameData &request,
                        DOV_Msg &out) {
    const uint8_t toggle = request[0] & kToggleBit;
    // An upload segment request is answered by a segment (000t nnnc), a
    // download segment by its acknowledgement (001t 0000); nothing else of
    // the node (a late initiate answer, say) is a segment answer.
    const bool upload = CommandSpecifier(request[0]) == CommandSpecifier(kUploadSegmentRequest);
    const auto is_answer = [&](uint8_t command) {
        if ((command & kToggleBit) != toggle) return false;
        return upload ? CommandSpecifier(command) == kScsUploadSegment
                      : (command & ~kToggleBit) == kDownloadSegmentResponse;
    };
    return WaitInRing(
        context.port(), wait, context.timeout_ms(), WaitPacing{}, out,
        [&](const DOV_Msg &record) { return record.CobId == context.response_cob_id() && is_answer(record.Data[0]); },
        [&](const DOV_Msg &record) { return record.CobId == context.response_cob_id() && record.Data[0] == kSdoAbort; });
}

uint16_t UploadObject(Port &port, uint8_t node_id, uint16_t index, uint8_t sub_index, DOV_Msg &response) {
    const SdoTransferContext context(port, node_id);
    const FrameData request = Multiplexed(kUploadInitiate, index, sub_index);
    ReplyWait wait;
    if (uint16_t code = context.Send(request, wait)) return code;
    DOV_Msg answer;
    if (uint16_t code = WaitSdoResponse(context, wait, request, answer)) return code;
    // Only an expedited answer (or an abort) holds the value in D4..D7.
    if (!FitsUploadInitiate(answer, false) || answer.Data[0] == kSegmentedUploadResponse) return DOV_ERR_WRONG_ANSWER;
    response = answer;
    return DOV_OK;
}

uint16_t WriteParameter(Port &port, uint8_t node_id, const FrameData &request, bool &aborted) {
    const SdoTransferContext context(port, node_id);
    ReplyWait wait;
    if (uint16_t code = context.Send(request, wait)) return code;
    DOV_Msg response;
    if (uint16_t code = WaitSdoResponse(context, wait, request, response)) return code;
    if (!FitsDownloadInitiate(response, false)) return DOV_ERR_WRONG_ANSWER;
    aborted = response.Data[0] == kSdoAbort;
    return DOV_OK;
}

} // namespace tarnvik

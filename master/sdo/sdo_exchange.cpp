#include "master/sdo/sdo_exchange.h"

#include "master/runtime/reply_wait.h"

namespace tarnvik {

SdoTransferContext::SdoTransferContext(Port &port, uint8_t node_id)
    : port_(port), node_id_(node_id), timeout_ms_(port.sdo_timeout()) {}

uint16_t SdoTransferContext::Send(uint8_t dlc, const FrameData &data, ReplyWait &wait) const {
    wait = PrepareReplyWait(port_, ReplyRing::SdoResponses);
    return SendOnly(dlc, data);
}

uint16_t SdoTransferContext::SendOnly(uint8_t dlc, const FrameData &data) const {
    return SendFrame(port_.address(), ComposeFrame(request_cob_id(), 0, 0, dlc, data));
}

uint16_t WaitSdoResponse(const SdoTransferContext &context, const ReplyWait &wait, const FrameData &request,
                         DOV_Msg &out) {
    return WaitInRing(context.port(), wait, context.timeout_ms(), out, [&](const DOV_Msg &record) {
        return record.CobId == context.response_cob_id() && record.Data[1] == request[1] &&
               record.Data[2] == request[2] && record.Data[3] == request[3];
    });
}

uint16_t WaitSdoSegment(const SdoTransferContext &context, const ReplyWait &wait, const FrameData &request,
                        DOV_Msg &out) {
    const uint8_t toggle = request[0] & kToggleBit;
    return WaitInRing(
        context.port(), wait, context.timeout_ms(), WaitPacing{}, out,
        [&](const DOV_Msg &record) {
            return record.CobId == context.response_cob_id() && (record.Data[0] & kToggleBit) == toggle;
        },
        [&](const DOV_Msg &record) { return record.CobId == context.response_cob_id() && record.Data[0] == kSdoAbort; });
}

uint16_t UploadObject(Port &port, uint8_t node_id, uint16_t index, uint8_t sub_index, DOV_Msg &response) {
    const SdoTransferContext context(port, node_id);
    const FrameData request = Multiplexed(kUploadInitiate, index, sub_index);
    ReplyWait wait;
    if (uint16_t code = context.Send(4, request, wait)) return code;
    return WaitSdoResponse(context, wait, request, response);
}

uint16_t WriteParameter(Port &port, uint8_t node_id, const FrameData &request, uint8_t dlc, bool &aborted) {
    const SdoTransferContext context(port, node_id);
    ReplyWait wait;
    if (uint16_t code = context.Send(dlc, request, wait)) return code;
    DOV_Msg response;
    if (uint16_t code = WaitSdoResponse(context, wait, request, response)) return code;
    aborted = response.Data[0] == kSdoAbort;
    return DOV_OK;
}

} // namespace tarnvik

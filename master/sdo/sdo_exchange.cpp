#include "master/sdo/sdo_exchange.h"

#include "master/runtime/master_record.h"
#include "master/runtime/message_buffers.h"
#include "master/runtime/reply_wait.h"

namespace tarnvik {

SdoTransferContext::SdoTransferContext(PortAddress address, uint8_t node, uint16_t object_index, uint8_t sub,
                                       uint16_t sdo_timeout)
    : board(address.board), port(address.port), node_id(node), index(object_index), sub_index(sub),
      timeout_ms(sdo_timeout), request_cob_id(0x600u + node), response_cob_id(0x580u + node),
      port_address(address.packed()) {}

uint16_t SdoTransferContext::Send(FrameRecord &frame, uint8_t dlc, const FrameData &data) const {
    BuildFrame(frame, port_address, request_cob_id, format, 0, dlc, data);
    return SendFrame(frame);
}

uint16_t WaitSdoResponse(const FrameRecord &sent, DOV_Msg &out, uint32_t response_cob_id, uint32_t timeout_ms) {
    if (sent.buffers == nullptr) return DOV_ERR_TIMEOUT;
    const uint8_t *mux = sent.msg.Data + 1;
    return WaitInRing(sent.buffers->SdoResponses, sent.wait_cursor, timeout_ms, out, [&](const DOV_Msg &record) {
        return record.CobId == response_cob_id && record.Data[1] == mux[0] && record.Data[2] == mux[1] &&
               record.Data[3] == mux[2];
    });
}

uint16_t WaitSdoSegment(const FrameRecord &sent, DOV_Msg &out, uint32_t response_cob_id, uint32_t timeout_ms) {
    if (sent.buffers == nullptr) return DOV_ERR_TIMEOUT;
    const uint8_t toggle = sent.msg.Data[0] & 0x10;
    return WaitInRing(
        sent.buffers->SdoResponses, sent.wait_cursor, timeout_ms, out,
        [&](const DOV_Msg &record) { return record.CobId == response_cob_id && (record.Data[0] & 0x10) == toggle; },
        [&](const DOV_Msg &record) { return record.CobId == response_cob_id && record.Data[0] == kSdoAbort; });
}

uint16_t UploadObject(PortMaster &master, PortAddress address, uint8_t node_id, uint16_t index, uint8_t sub_index,
                      DOV_Msg &response) {
    const SdoTransferContext context(address, node_id, index, sub_index, master.SdoTimeout.load());
    FrameRecord frame;
    if (uint16_t code = context.Send(frame, 4,
                                     {0x40, static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8),
                                      sub_index}))
        return code;
    return WaitSdoResponse(frame, response, context.response_cob_id, context.timeout_ms);
}

} // namespace tarnvik

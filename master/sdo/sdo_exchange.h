// What every SDO exchange shares: the transfer context, sending a request to
// the node's default SDO channel and waiting for the matching response.
#pragma once

#include <cstdint>

#include "master/runtime/frame.h"
#include "master/runtime/port.h"
#include "master/sdo/sdo_protocol.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

// Built at the start of every exchange and discarded at its end.
class SdoTransferContext {
public:
    SdoTransferContext(Port &port, uint8_t node_id);

    Port &port() const { return port_; }
    uint8_t node_id() const { return node_id_; }
    uint16_t timeout_ms() const { return timeout_ms_; }  // the port's SDO time-out
    uint32_t request_cob_id() const { return kSdoRequestBase + node_id_; }
    uint32_t response_cob_id() const { return kSdoResponseBase + node_id_; }

    // Prepares the wait for the answer and sends one request to 0x600 + node,
    // always 8 data bytes (kSdoFrameDlc; the unused ones 0), as CiA 301 lays
    // an SDO frame out: current device stacks ignore shorter requests.
    // 0 or the driver's result.
    uint16_t Send(const FrameData &data, ReplyWait &wait) const;
    // The same, but the frames filed before the request count as consumed,
    // up to the node's first server abort among them (which ends any
    // transfer, whenever it came): for requests that nothing sent earlier
    // can answer (the steps of a block transfer).
    uint16_t SendAfterStale(const FrameData &data, ReplyWait &wait) const;
    // The same, for a frame no answer is awaited for.
    uint16_t SendOnly(const FrameData &data) const;

private:
    Port &port_;
    uint8_t node_id_;
    uint16_t timeout_ms_;
};

// The response whose COB-ID and multiplexer (D1..D3, within its DLC) match
// `request`, whatever its command byte; server aborts for the same
// multiplexer match too. 0 or 100. The caller checks that it fits.
uint16_t WaitSdoResponse(const SdoTransferContext &context, const ReplyWait &wait, const FrameData &request,
                         DOV_Msg &out);

// The answer to a segment request: the node's upload segment (answering an
// upload segment request) or download segment acknowledgement (answering a
// download segment) whose toggle bit (D0 bit 4) equals the request's, or,
// once the time-out test has passed, a server abort. Frames of the node that
// are neither are passed over. 0 or 100.
uint16_t WaitSdoSegment(const SdoTransferContext &context, const ReplyWait &wait, const FrameData &request,
                        DOV_Msg &out);

// One initiate-upload request (as node discovery and the PDO services read
// objects), awaited with the port's SDO time-out. 0 with an
// expedited answer or an abort in `response`, 100, a driver code, or 125
// for an answer that is neither (`response` untouched).
uint16_t UploadObject(Port &port, uint8_t node_id, uint16_t index, uint8_t sub_index, DOV_Msg &response);

// One SDO request and its response, with the port's SDO time-out. 0 with `aborted` telling whether the node aborted, or
// 100, or the driver's code, or 125 for an answer other than 0x60 or an
// abort.
uint16_t WriteParameter(Port &port, uint8_t node_id, const FrameData &request, bool &aborted);

} // namespace tarnvik

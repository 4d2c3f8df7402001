// What every SDO exchange shares: the transfer context, sending a request to
// the node's default SDO channel and waiting for the matching response.
#pragma once

#include <cstdint>

#include "master/runtime/frame.h"
#include "master/runtime/port_address.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

struct PortMaster;

// Built at the start of every exchange and discarded at its end.
struct SdoTransferContext {
    SdoTransferContext(PortAddress address, uint8_t node_id, uint16_t index, uint8_t sub_index,
                       uint16_t sdo_timeout);

    uint8_t board;
    uint8_t port;
    uint8_t node_id;
    uint8_t format = 0;
    uint16_t index;
    uint8_t sub_index;
    uint16_t timeout_ms;
    uint32_t request_cob_id;   // 0x600 + node
    uint32_t response_cob_id;  // 0x580 + node
    uint16_t port_address;     // board low, port high

    // Builds and sends one request to 0x600 + node; `frame` keeps the wait
    // cursor. 0 or the driver's result.
    uint16_t Send(FrameRecord &frame, uint8_t dlc, const FrameData &data) const;
};

// The response whose COB-ID and multiplexer (D1..D3) match the request;
// server aborts for the same multiplexer match too. 0 or 100.
uint16_t WaitSdoResponse(const FrameRecord &sent, DOV_Msg &out, uint32_t response_cob_id, uint32_t timeout_ms);

// The response of the node whose toggle bit (D0 bit 4) equals the request's,
// or, once the time-out test has passed, a server abort. 0 or 100.
uint16_t WaitSdoSegment(const FrameRecord &sent, DOV_Msg &out, uint32_t response_cob_id, uint32_t timeout_ms);

// One initiate-upload request with DLC 4 (as node discovery and the PDO
// services read objects), awaited with the port's SDO time-out.
uint16_t UploadObject(PortMaster &master, PortAddress address, uint8_t node_id, uint16_t index, uint8_t sub_index,
                      DOV_Msg &response);

// D4..D7 of a response, low byte first.
inline uint32_t ResponseValue(const DOV_Msg &msg) {
    return msg.Data[4] | (msg.Data[5] << 8) | (msg.Data[6] << 16) | (static_cast<uint32_t>(msg.Data[7]) << 24);
}

inline constexpr uint8_t kSdoAbort = 0x80;

} // namespace tarnvik

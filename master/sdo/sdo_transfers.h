// Expedited and segmented SDO transfers, one protocol step per call, and the
// client abort. The node's SDO session carries a transfer between calls.
#pragma once

#include <cstdint>

#include "master/runtime/node_call.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

// Opens an upload: 0 (expedited data or a server abort), 90 (segmented), 92
// (block), or a failure, which leaves `response` and `size` untouched.
uint16_t SdoReadData(NodeCall call, uint16_t index, uint8_t sub_index, DOV_Msg &response, uint32_t &size,
                     uint8_t block);

// The next segment of an open segmented upload: 0 (last segment or abort) or 90.
uint16_t SdoReadSegment(NodeCall call, DOV_Msg &response);

// Opens a download; up to 4 bytes go expedited. 0, 91 (segmented), 93 (block),
// 98 (size 0). `data` is read only for an expedited download.
uint16_t SdoWriteData(NodeCall call, uint16_t index, uint8_t sub_index, uint32_t size, DOV_Msg &response,
                      const uint8_t *data, uint8_t block);

// The next segment of an open segmented download: 91 (more to send) or 0.
// Null `data` sends nothing and gives 0.
uint16_t SdoWriteSegment(NodeCall call, DOV_Msg &response, const uint8_t *data);

// Sends the client abort (general error 0x08000000) without waiting.
uint16_t SdoAbortTransmission(NodeCall call);

} // namespace tarnvik

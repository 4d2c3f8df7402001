// Following one node's frames through the port's SDO response ring during a
// block transfer, where one request is answered by many frames.
#pragma once

#include <cstdint>

#include "master/runtime/message_buffers.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

using SdoResponseRing = decltype(MessageBufferSet::SdoResponses);

// Moves `cursor` by the cursor rule (never onto the write position) until the
// record under it has `cob_id`; sets the ring's read position there and copies
// the record to `out`: 0. 100 when more than `timeout_ms` pass first; the read
// position then rests on the last record examined.
uint16_t SeekNodeRecord(SdoResponseRing &ring, uint32_t &cursor, uint32_t cob_id, uint32_t timeout_ms,
                        DOV_Msg &out);

} // namespace tarnvik

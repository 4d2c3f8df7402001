// Following one node's frames through the port's SDO response ring during a
// block transfer, where one request is answered by many frames.
#pragma once

#include <cstdint>

#include "master/runtime/frame.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

class Port;

// Moves `cursor` by the cursor rule (never onto the write position) until the
// record under it has `cob_id`; sets the ring's read position there and copies
// the record to `out`: 0. 100 when more than `timeout_ms` pass first; the read
// position then rests on the last record examined. Sleeps while nothing new
// has come.
uint16_t SeekNodeRecord(Port &port, ReplyRingType &ring, uint32_t &cursor, uint32_t cob_id, uint32_t timeout_ms,
                        DOV_Msg &out);

} // namespace tarnvik

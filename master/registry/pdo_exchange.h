// Exchanging process data: sending a node's receive PDO, asking for a PDO by
// remote frame, and handing out the PDO frames the receive loop queued.
// These calls take no node-level lock: they run beside SDO transfers, from
// any application thread, and find their records under the lists lock.
#pragma once

#include <cstdint>

#include "tarnvik/tarnvik.h"

namespace tarnvik {

class Port;

inline constexpr uint32_t kRemotePdoTimeoutMs = 2000;

// Sends the PDO registered with that COB-ID with DLC = its TotalLength and
// its last data, bytes offset .. offset + length - 1 replaced by `data` (which
// may be null when length is 0); the record keeps the new bytes once the
// driver took the frame. 0, 78, 124 (offset + length above 8, nothing sent)
// or a driver code.
uint16_t WritePdo(Port &port, uint32_t cob_id, const uint8_t *data, uint8_t offset, uint8_t length);

// Sends a remote frame for the PDO and waits up to 2000 ms for a frame with
// that COB-ID in the registered frame ring; its format, COB-ID, RTR, DLC and
// data (unused bytes 0) are written into `record`, nothing else. 0, 78, 100,
// 124 (a COB-ID whose answers the receive loop never files there) or a
// driver code.
uint16_t RemotePdo(Port &port, uint32_t cob_id, DOV_Msg &record);

// The oldest queued frame, all 32 bytes. 0, 50 (the port has no buffer set),
// 82 (none waiting).
uint16_t ResponsePdo(Port &port, DOV_Msg &record);

// Frames waiting in the queue, 0..255; 0 when the port has no buffer set.
uint16_t PdoResponseCount(Port &port);

} // namespace tarnvik

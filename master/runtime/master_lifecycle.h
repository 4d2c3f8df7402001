// Starting and stopping a port's master, SYNC requests, and the end of a
// port when its board closes. The callers hold the port's service lock and,
// for start, stop and the end, its lifecycle lock exclusively.
#pragma once

#include <cstdint>

namespace tarnvik {

class Port;

// `config` is 9 bytes (acceptance code, mask, baud index).
uint16_t InitMaster(Port &port, const uint8_t *config, uint16_t sdo_timeout);
uint16_t ShutdownMaster(Port &port);
// 2, 50, 60, 122, 124 (a COB-ID no frame can carry) or 0.
uint16_t SendSync(Port &port, uint32_t cob_id, uint32_t period);

// Ends the port's workers and releases its lists and buffer set. 0, or the
// code of a thread that could not be ended (the rest is then kept).
uint16_t EndPort(Port &port);

} // namespace tarnvik

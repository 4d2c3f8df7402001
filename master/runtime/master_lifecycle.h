// Starting and stopping a port's master, and SYNC requests.
#pragma once

#include <cstdint>

#include "master/runtime/port_address.h"

namespace tarnvik {

// `address` designates a slot (checked by the caller); `config` is 9 bytes.
uint16_t InitMaster(PortAddress address, const uint8_t *config, uint16_t sdo_timeout);
uint16_t ShutdownMaster(PortAddress address);
uint16_t SendSync(PortAddress address, uint32_t cob_id, uint32_t period);

// Ends the workers of a slot and releases its record and buffer set; used
// when a board is closed. 0, or the code of a thread that could not be ended.
uint16_t TearDownSlot(unsigned slot);

} // namespace tarnvik

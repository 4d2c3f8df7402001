// Writing one entry of a node's PDO mapping, and taking a PDO out of service.
#pragma once

#include <array>
#include <cstdint>

#include "master/runtime/node_call.h"

namespace tarnvik {

// A mapping entry as CiA 301 lays it out, low byte first: bit length,
// sub-index, index low byte, index high byte.
using MappingEntry = std::array<uint8_t, 4>;

// Writes entry `channel` (1..8) of the PDO with that COB-ID. A known PDO's
// mapping is switched off around the write and on again with its recorded
// count; a COB-ID without a record gets a PDO number and a disabled record,
// and the node's mapping stays off until the PDO is installed. 0, 74, 76,
// 100, 124 (nothing sent: COB-ID 0 or one no frame can carry, channel
// outside 1..8, an entry of 0 or more than 64 bits, or more than 64 bits
// mapped in all with the PDO's entries 1..max(count, channel)) or a driver
// code.
uint16_t MapPdo(NodeCall call, uint8_t rx_tx_type, uint32_t cob_id, uint8_t channel, const MappingEntry &entry);

// Disables the node's PDO registered with that COB-ID, clears its mapping and
// forgets its record and registration. 0, 76, 77, 78, 100 or a driver code.
uint16_t RemovePdo(NodeCall call, uint32_t cob_id);

} // namespace tarnvik

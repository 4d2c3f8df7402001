// Writing one entry of a node's PDO mapping, and taking a PDO out of service.
#pragma once

#include <array>
#include <cstdint>

#include "master/runtime/node_call.h"

namespace tarnvik {

// A mapping entry as CiA 301 lays it out, low byte first: bit length,
// sub-index, index low byte, index high byte.
using MappingEntry = std::array<uint8_t, 4>;

// Writes entry `channel` (1..8) of the PDO with that COB-ID, in the CiA 301
// order: the PDO not valid, its mapping off, the entry. A known PDO's
// mapping is then on again with its recorded count and the PDO valid again
// when it was; a COB-ID without a record gets a PDO number and a disabled
// record, and the node's PDO stays not valid with its mapping off until the
// PDO is installed. A refused step puts back what was written (76, the
// record unchanged). 0, 74, 76,
// 100, 124 (nothing sent: COB-ID 0 or one no frame can carry, channel
// outside 1..8, an entry of 0 or more than 64 bits, or more than 64 bits
// mapped in all with the PDO's entries 1..max(count, channel)) or a driver
// code.
uint16_t MapPdo(NodeCall call, uint8_t rx_tx_type, uint32_t cob_id, uint8_t channel, const MappingEntry &entry);

// Disables the node's PDO registered with that COB-ID, clears its mapping and
// forgets its record and registration. 0, 76 (the clear refused: the PDO is
// valid again, nothing changed), 77, 78, 100, 125 or a driver code.
uint16_t RemovePdo(NodeCall call, uint32_t cob_id);

} // namespace tarnvik

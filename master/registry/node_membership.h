// Adding slave nodes to a port's node table (with discovery of their COB-IDs
// and PDOs) and removing them.
#pragma once

#include <cstdint>

#include "tarnvik/tarnvik.h"

namespace tarnvik {

class Port;

// Proves the node with a guarding request, records its state, registers its
// SYNC, TIME and EMCY COB-IDs and scans its PDOs. 0, 54 (already known), 56,
// 52 (no answer), 73 (node stopped), 70, 100, driver codes. From the
// insertion on, a failure leaves the node in the table, partly known. The
// port passed the entry checks (2, 50).
uint16_t AddNode(Port &port, uint8_t node_id);

// Forgets the node (nothing is sent): 0, 55, 56.
uint16_t RemoveNode(Port &port, uint8_t node_id);

// Proves and links a node that is not in the table: 0, 54, 52 or a driver
// code. The node's reply must answer this request: frames filed before it
// are passed over.
uint16_t InsertNode(Port &port, uint8_t node_id);

// The COB-ID to register from an upload response of a COB-ID object; 0 when
// the node has none (abort, or an EMCY object marked not valid).
uint32_t ReadCobIdObject(const DOV_Msg &response, uint16_t kind);

} // namespace tarnvik

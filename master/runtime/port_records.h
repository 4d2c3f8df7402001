// Changes that keep a port's node table and COB-ID registry in step. Each
// takes the lists lock for its change.
#pragma once

#include <cstdint>

namespace tarnvik {

class Port;

// Registers a COB-ID for a node and records it in the node: kind 48 sets the
// node's EmcyCobId, kind 16 its SyncCobId, kind 32 its TimeCobId. 0, or 70
// when the COB-ID is taken.
uint16_t RegisterCobId(Port &port, uint8_t node, uint16_t kind, uint32_t cob_id);

// Releases a COB-ID (a SYNC entry loses one use); the node records are not
// touched.
void ReleaseCobId(Port &port, uint32_t cob_id);

// Takes one use from a SYNC entry; an entry of another kind under that
// identifier is left alone.
void ReleaseSyncUse(Port &port, uint32_t cob_id);

// Unlinks and frees the node with its PDO lists and the registry entries it
// owns, takes its uses of its SYNC and TIME COB-IDs and clears its bitmap bit.
// 0, 53 (node id 0), 55 (not in the table).
uint16_t DeleteNode(Port &port, uint8_t node_id);

} // namespace tarnvik

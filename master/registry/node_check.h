// The node check that nearly every node-level service runs first.
#pragma once

#include <cstdint>

namespace tarnvik {

class Port;

// Service classes of the node check.
enum class ServiceClass { Nmt, Sdo, Abort };

// 54 when the node may be used for the service class, else 55 (not in the
// table), 56 (node id 0 or above 127) or 73 (SDO class, node recorded as
// stopped). Node-level services only.
uint16_t CheckNode(Port &port, uint8_t node_id, ServiceClass service);

} // namespace tarnvik

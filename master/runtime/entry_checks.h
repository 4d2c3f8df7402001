// The checks every port-level service makes before it sends anything.
#pragma once

#include <cstdint>

#include "master/registry/node_table.h"
#include "master/runtime/port_address.h"

namespace tarnvik {

struct PortMaster;

// The running master of the port: 2 when the driver reports the board
// inactive, 50 when the port has no running master, else 0 with `master` set.
uint16_t EnterPort(PortAddress address, PortMaster *&master);

// EnterPort, then the node check for the service class: 0 with both
// pointers set, or 2, 50, 55, 56, 73.
uint16_t EnterNode(PortAddress address, uint8_t node_id, ServiceClass service, PortMaster *&master,
                   NodeRecord *&node);

} // namespace tarnvik

// What a node-level service works on: the port and the record of the node,
// which the entry checks found. The library runs one such service per port at
// a time, so the record stays linked for the whole call.
#pragma once

#include <cstdint>

#include "master/runtime/node_table.h"
#include "master/runtime/port.h"

namespace tarnvik {

struct NodeCall {
    Port &port;
    NodeRecord &node;

    uint8_t id() const { return node.NodeId; }
    PortAddress address() const { return port.address(); }
};

} // namespace tarnvik

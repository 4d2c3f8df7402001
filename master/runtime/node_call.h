// What a node-level service works on: the port and the record of the node,
// which the entry checks found. The library runs one such service per port at
// a time, so the record stays linked for the whole call.
#pragma once

#include <cstdint>

#include "master/runtime/node_table.h"
#include "master/runtime/port.h"

namespace tarnvik {

class NodeCall {
public:
    NodeCall(Port &port, NodeRecord &node) : port_(port), node_(node) {}

    Port &port() const { return port_; }
    NodeRecord &node() const { return node_; }
    uint8_t id() const { return node_.NodeId; }
    PortAddress address() const { return port_.address(); }

private:
    Port &port_;
    NodeRecord &node_;
};

} // namespace tarnvik

#include "master/registry/node_check.h"

#include "master/runtime/port.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

uint16_t CheckNode(Port &port, uint8_t node_id, ServiceClass service) {
    if (!IsSlaveId(node_id)) return DOV_ERR_NODE_ID;
    if (!port.nodes().bitmap().test(node_id)) return DOV_ERR_NODE_UNKNOWN;
    const NodeRecord *node = port.nodes().find(node_id);
    // The bit is also set while the node is being inserted, before its record
    // exists: such a node is not usable yet.
    if (node == nullptr) return DOV_ERR_NODE_UNKNOWN;
    if (service == ServiceClass::Sdo && node->NodeState.load(std::memory_order_relaxed) == kNmtStopped)
        return DOV_ERR_NODE_STOPPED;
    return DOV_NODE_USABLE;
}

} // namespace tarnvik

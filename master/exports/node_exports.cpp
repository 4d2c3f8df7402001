// Nodes and NMT.
#include "master/exports/export_guard.h"
#include "master/network/nmt.h"
#include "master/registry/node_membership.h"

using namespace tarnvik;

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_AddNode(uint8_t *pa, uint8_t NodeID) {
    return RunPortExport(pa, [&](Port &port) { return RunPortService(port, [&] { return AddNode(port, NodeID); }); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_RemoveNode(uint8_t *pa, uint8_t NodeID) {
    return RunPortExport(pa,
                         [&](Port &port) { return RunPortService(port, [&] { return RemoveNode(port, NodeID); }); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_NMTGetState(uint8_t *pa, uint8_t NodeID, uint8_t *State) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (State == nullptr) return DOV_ERR_NULL_POINTER;
        return RunNodeService(port, NodeID, ServiceClass::Nmt, [&](NodeCall call) { return NmtGetState(call, *State); });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_NMTChangeState(uint8_t *pa, uint8_t NodeID, uint8_t State) {
    return RunPortExport(pa, [&](Port &port) {
        return RunPortService(port, [&]() -> uint16_t {
            // Node id 0 addresses every node.
            if (NodeID != 0) {
                if (uint16_t check = CheckNode(port, NodeID, ServiceClass::Nmt); check != DOV_NODE_USABLE)
                    return check;
            }
            return NmtChangeState(port, NodeID, State);
        });
    });
}

} // extern "C"

// Nodes and NMT.
#include "master/exports/export_guard.h"
#include "master/network/nmt.h"
#include "master/registry/node_membership.h"

using namespace tarnvik;

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_AddNode(uint8_t *pa, uint8_t NodeID) {
    return RunPortExport(pa, [&](PortAddress address) { return AddNode(address, NodeID); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_RemoveNode(uint8_t *pa, uint8_t NodeID) {
    return RunPortExport(pa, [&](PortAddress address) { return RemoveNode(address, NodeID); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_NMTGetState(uint8_t *pa, uint8_t NodeID, uint8_t *State) {
    return RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        if (State == nullptr) return DOV_ERR_NULL_POINTER;
        return NmtGetState(address, NodeID, *State);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_NMTChangeState(uint8_t *pa, uint8_t NodeID, uint8_t State) {
    return RunPortExport(pa, [&](PortAddress address) { return NmtChangeState(address, NodeID, State); });
}

} // extern "C"

// Block SDO transfers.
#include "master/exports/export_guard.h"
#include "master/sdo/block_transfers.h"

using namespace tarnvik;

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_SDOReadBlock(uint8_t *pa, uint8_t NodeID, uint8_t *RData) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (RData == nullptr) return DOV_ERR_NULL_POINTER;
        return RunNodeService(port, NodeID, ServiceClass::Sdo, [&](NodeCall call) { return SdoReadBlock(call, RData); });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_SDOWriteBlock(uint8_t *pa, uint8_t NodeID, uint8_t *Ackseq, const uint8_t *SData) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (Ackseq == nullptr || SData == nullptr) return DOV_ERR_NULL_POINTER;
        return RunNodeService(port, NodeID, ServiceClass::Sdo,
                              [&](NodeCall call) { return SdoWriteBlock(call, *Ackseq, SData); });
    });
}

} // extern "C"

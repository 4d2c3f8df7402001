// SDO transfers and the CiA 401 process-image shortcuts.
#include "master/exports/export_guard.h"
#include "master/sdo/process_image.h"
#include "master/sdo/sdo_transfers.h"

using namespace tarnvik;

namespace {
// The SDO exports: node-level services of the SDO class, after the check of
// the pointers the call must use (123).
template <typename Body>
uint16_t RunSdo(const uint8_t *pa, uint8_t node_id, bool pointers_given, Body &&body) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (!pointers_given) return DOV_ERR_NULL_POINTER;
        return RunNodeService(port, node_id, ServiceClass::Sdo, body);
    });
}
} // namespace

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_SDOReadData(uint8_t *pa, uint8_t NodeID, uint16_t Index, uint8_t SubIndex,
                                             void *RData, uint32_t *RSize, uint8_t Block) {
    return RunSdo(pa, NodeID, RData != nullptr && RSize != nullptr,
                  [&](NodeCall call) { return SdoReadData(call, Index, SubIndex, AsMsg(RData), *RSize, Block); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_SDOReadSegment(uint8_t *pa, uint8_t NodeID, void *RData) {
    return RunSdo(pa, NodeID, RData != nullptr, [&](NodeCall call) { return SdoReadSegment(call, AsMsg(RData)); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_SDOWriteData(uint8_t *pa, uint8_t NodeID, uint16_t Index, uint8_t SubIndex,
                                              uint32_t DataSize, void *RData, const uint8_t *SData, uint8_t Block) {
    return RunSdo(pa, NodeID, RData != nullptr, [&](NodeCall call) {
        return SdoWriteData(call, Index, SubIndex, DataSize, AsMsg(RData), SData, Block);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_SDOWriteSegment(uint8_t *pa, uint8_t NodeID, void *RData, const uint8_t *SData) {
    return RunSdo(pa, NodeID, RData != nullptr, [&](NodeCall call) { return SdoWriteSegment(call, AsMsg(RData), SData); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_SDOAbortTransmission(uint8_t *pa, uint8_t NodeID) {
    return RunPortExport(pa, [&](Port &port) {
        return RunNodeService(port, NodeID, ServiceClass::Abort, [](NodeCall call) { return SdoAbortTransmission(call); });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_WriteDO(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint8_t Value) {
    return RunSdo(pa, NodeID, true, [&](NodeCall call) { return WriteDigitalOutput(call, Channel, Value); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_WriteAO(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint16_t Value) {
    return RunSdo(pa, NodeID, true, [&](NodeCall call) { return WriteAnalogueOutput(call, Channel, Value); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_ReadDI(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint8_t *Value) {
    return RunSdo(pa, NodeID, Value != nullptr, [&](NodeCall call) { return ReadDigitalInput(call, Channel, *Value); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_ReadAI(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint16_t *Value) {
    return RunSdo(pa, NodeID, Value != nullptr, [&](NodeCall call) { return ReadAnalogueInput(call, Channel, *Value); });
}

} // extern "C"

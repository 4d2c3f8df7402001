// SDO transfers and the CiA 401 process-image shortcuts.
#include "master/exports/export_guard.h"
#include "master/sdo/process_image.h"
#include "master/sdo/sdo_transfers.h"

using namespace tarnvik;

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_SDOReadData(uint8_t *pa, uint8_t NodeID, uint16_t Index, uint8_t SubIndex,
                                             void *RData, uint32_t *RSize, uint8_t Block) {
    return RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        if (RData == nullptr || RSize == nullptr) return DOV_ERR_NULL_POINTER;
        return SdoReadData(address, NodeID, Index, SubIndex, AsMsg(RData), *RSize, Block);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_SDOReadSegment(uint8_t *pa, uint8_t NodeID, void *RData) {
    return RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        if (RData == nullptr) return DOV_ERR_NULL_POINTER;
        return SdoReadSegment(address, NodeID, AsMsg(RData));
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_SDOWriteData(uint8_t *pa, uint8_t NodeID, uint16_t Index, uint8_t SubIndex,
                                              uint32_t DataSize, void *RData, const uint8_t *SData, uint8_t Block) {
    return RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        if (RData == nullptr) return DOV_ERR_NULL_POINTER;
        return SdoWriteData(address, NodeID, Index, SubIndex, DataSize, AsMsg(RData), SData, Block);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_SDOWriteSegment(uint8_t *pa, uint8_t NodeID, void *RData, const uint8_t *SData) {
    return RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        if (RData == nullptr) return DOV_ERR_NULL_POINTER;
        return SdoWriteSegment(address, NodeID, AsMsg(RData), SData);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_SDOAbortTransmission(uint8_t *pa, uint8_t NodeID) {
    return RunPortExport(pa, [&](PortAddress address) { return SdoAbortTransmission(address, NodeID); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_WriteDO(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint8_t Value) {
    return RunPortExport(pa, [&](PortAddress address) { return WriteDigitalOutput(address, NodeID, Channel, Value); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_WriteAO(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint16_t Value) {
    return RunPortExport(pa,
                         [&](PortAddress address) { return WriteAnalogueOutput(address, NodeID, Channel, Value); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_ReadDI(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint8_t *Value) {
    return RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        if (Value == nullptr) return DOV_ERR_NULL_POINTER;
        return ReadDigitalInput(address, NodeID, Channel, *Value);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_ReadAI(uint8_t *pa, uint8_t NodeID, uint8_t Channel, uint16_t *Value) {
    return RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        if (Value == nullptr) return DOV_ERR_NULL_POINTER;
        return ReadAnalogueInput(address, NodeID, Channel, *Value);
    });
}

} // extern "C"

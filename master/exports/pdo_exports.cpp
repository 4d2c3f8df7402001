// PDO installation, mapping, removal and data exchange.
#include "master/exports/export_guard.h"
#include "master/registry/pdo_exchange.h"
#include "master/registry/pdo_install.h"
#include "master/registry/pdo_mapping.h"

using namespace tarnvik;

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_InstallPDO(uint8_t *pa, uint8_t NodeID, uint8_t RxTxType, uint32_t COBID,
                                            uint8_t TransmitType, uint16_t Inhibitime, uint16_t EventTimer,
                                            uint8_t EnableChannel) {
    return RunPortExport(pa, [&](PortAddress address) {
        return InstallPdo(address, NodeID,
                          PdoSettings{RxTxType, COBID, TransmitType, Inhibitime, EventTimer, EnableChannel});
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_MappingPDO(uint8_t *pa, uint8_t NodeID, uint8_t RxTxType, uint32_t COBID,
                                            uint8_t Channel, const uint8_t *MappingObject) {
    return RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        if (MappingObject == nullptr) return DOV_ERR_NULL_POINTER;
        const MappingEntry entry{MappingObject[0], MappingObject[1], MappingObject[2], MappingObject[3]};
        return MapPdo(address, NodeID, RxTxType, COBID, Channel, entry);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_RemovePDO(uint8_t *pa, uint8_t NodeID, uint32_t COBID) {
    return RunPortExport(pa, [&](PortAddress address) { return RemovePdo(address, NodeID, COBID); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_WritePDO(uint8_t *pa, uint32_t COBID, const uint8_t *SData, uint8_t Offset,
                                          uint8_t DataLen) {
    return RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        if (SData == nullptr && DataLen != 0) return DOV_ERR_NULL_POINTER;
        return WritePdo(address, COBID, SData, Offset, DataLen);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_RemotePDO(uint8_t *pa, uint32_t COBID, void *RData) {
    return RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        if (RData == nullptr) return DOV_ERR_NULL_POINTER;
        return RemotePdo(address, COBID, AsMsg(RData));
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_ResponsePDO(uint8_t *pa, void *RData) {
    return RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        if (RData == nullptr) return DOV_ERR_NULL_POINTER;
        return ResponsePdo(address, AsMsg(RData));
    });
}

// A count, not a code: every failure (no driver, bad port address, inactive
// board, no buffer set) reads as 0.
DOV_EXPORT uint16_t DOV_CALL DOV_ResPDOCount(uint8_t *pa) {
    uint16_t count = 0;
    RunPortExport(pa, [&](PortAddress address) -> uint16_t {
        count = PdoResponseCount(address);
        return DOV_OK;
    });
    return count;
}

} // extern "C"

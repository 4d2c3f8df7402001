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
    return RunPortExport(pa, [&](Port &port) {
        return RunNodeService(port, NodeID, ServiceClass::Sdo, [&](NodeCall call) {
            return InstallPdo(call, PdoSettings{RxTxType, COBID, TransmitType, Inhibitime, EventTimer, EnableChannel});
        });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_MappingPDO(uint8_t *pa, uint8_t NodeID, uint8_t RxTxType, uint32_t COBID,
                                            uint8_t Channel, const uint8_t *MappingObject) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (MappingObject == nullptr) return DOV_ERR_NULL_POINTER;
        const MappingEntry entry{MappingObject[0], MappingObject[1], MappingObject[2], MappingObject[3]};
        return RunNodeService(port, NodeID, ServiceClass::Sdo,
                              [&](NodeCall call) { return MapPdo(call, RxTxType, COBID, Channel, entry); });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_RemovePDO(uint8_t *pa, uint8_t NodeID, uint32_t COBID) {
    return RunPortExport(pa, [&](Port &port) {
        return RunNodeService(port, NodeID, ServiceClass::Sdo, [&](NodeCall call) { return RemovePdo(call, COBID); });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_WritePDO(uint8_t *pa, uint32_t COBID, const uint8_t *SData, uint8_t Offset,
                                          uint8_t DataLen) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (SData == nullptr && DataLen != 0) return DOV_ERR_NULL_POINTER;
        return RunProcessData(port, EnterPort, [&] { return WritePdo(port, COBID, SData, Offset, DataLen); });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_RemotePDO(uint8_t *pa, uint32_t COBID, void *RData) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (RData == nullptr) return DOV_ERR_NULL_POINTER;
        return RunProcessData(port, EnterPort, [&] { return RemotePdo(port, COBID, AsMsg(RData)); });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_ResponsePDO(uint8_t *pa, void *RData) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (RData == nullptr) return DOV_ERR_NULL_POINTER;
        return RunProcessData(port, EnterBoard, [&] { return ResponsePdo(port, AsMsg(RData)); });
    });
}

// A count, not a code: every failure (no driver, bad port address, inactive
// board, no buffer set) reads as 0.
DOV_EXPORT uint16_t DOV_CALL DOV_ResPDOCount(uint8_t *pa) {
    uint16_t count = 0;
    RunPortExport(pa, [&](Port &port) {
        return RunProcessData(port, EnterBoard, [&]() -> uint16_t {
            count = PdoResponseCount(port);
            return DOV_OK;
        });
    });
    return count;
}

} // extern "C"

// Layer setting services (CiA 305): the LSS master of a port.
#include "master/exports/export_guard.h"
#include "master/lss/lss_master.h"
#include "master/lss/lss_settings.h"

using namespace tarnvik;

namespace {
// Hands a confirmation's error codes to the caller's optional bytes.
uint16_t report(uint16_t code, const LssConfirmation &confirmation, uint8_t *error_code, uint8_t *specific_error) {
    if (code == DOV_OK || code == DOV_LSS_REFUSED) {
        if (error_code != nullptr) *error_code = confirmation.ErrorCode;
        if (specific_error != nullptr) *specific_error = confirmation.SpecificError;
    }
    return code;
}

template <typename Body>
uint16_t RunLss(uint8_t *pa, Body &&body) {
    return RunPortExport(pa, [&](Port &port) { return RunPortService(port, [&] { return body(port); }); });
}
} // namespace

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_LSSSetTimeouts(uint8_t *pa, uint16_t AnswerTimeout, uint16_t ScanTimeout) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        SetLssTimeouts(port.address(), AnswerTimeout, ScanTimeout);
        return DOV_OK;
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_LSSSwitchGlobal(uint8_t *pa, uint8_t Mode) {
    return RunLss(pa, [&](Port &port) { return LssSwitchGlobal(port, Mode); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_LSSSwitchSelective(uint8_t *pa, uint32_t VendorID, uint32_t ProductCode, uint32_t Revision, uint32_t Serial) {
    return RunLss(pa, [&](Port &port) { return LssSwitchSelective(port, {VendorID, ProductCode, Revision, Serial}); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_LSSConfigureNodeID(uint8_t *pa, uint8_t NodeID, uint8_t *ErrorCode, uint8_t *SpecificError) {
    return RunLss(pa, [&](Port &port) {
        LssConfirmation confirmation;
        return report(LssConfigureNodeId(port, NodeID, confirmation), confirmation, ErrorCode, SpecificError);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_LSSConfigureBitTiming(uint8_t *pa, uint8_t TableSelector, uint8_t TableIndex, uint8_t *ErrorCode, uint8_t *SpecificError) {
    return RunLss(pa, [&](Port &port) {
        LssConfirmation confirmation;
        return report(LssConfigureBitTiming(port, TableSelector, TableIndex, confirmation), confirmation, ErrorCode,
                      SpecificError);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_LSSActivateBitTiming(uint8_t *pa, uint16_t SwitchDelay) {
    return RunLss(pa, [&](Port &port) { return LssActivateBitTiming(port, SwitchDelay); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_LSSStoreConfiguration(uint8_t *pa, uint8_t *ErrorCode, uint8_t *SpecificError) {
    return RunLss(pa, [&](Port &port) {
        LssConfirmation confirmation;
        return report(LssStoreConfiguration(port, confirmation), confirmation, ErrorCode, SpecificError);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_LSSInquire(uint8_t *pa, uint8_t Item, uint32_t *Value) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (Value == nullptr) return DOV_ERR_NULL_POINTER;
        return RunPortService(port, [&] { return LssInquire(port, Item, *Value); });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_LSSIdentifyRemoteSlave(uint8_t *pa, uint32_t VendorID, uint32_t ProductCode, uint32_t RevisionLow, uint32_t RevisionHigh, uint32_t SerialLow, uint32_t SerialHigh) {
    return RunLss(pa, [&](Port &port) {
        return LssIdentifyRemoteSlave(port, VendorID, ProductCode, RevisionLow, RevisionHigh, SerialLow, SerialHigh);
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_LSSIdentifyNonConfigured(uint8_t *pa) {
    return RunLss(pa, [&](Port &port) { return LssIdentifyNonConfigured(port); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_LSSFastscan(uint8_t *pa, const uint32_t *Known, uint8_t KnownMask, uint32_t *Found) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (Found == nullptr || (Known == nullptr && (KnownMask & 0x0F) != 0)) return DOV_ERR_NULL_POINTER;
        lss::LssAddress known{};
        for (uint8_t i = 0; i < lss::kLssNumbers; ++i)
            if ((KnownMask >> i & 1) != 0) known[i] = Known[i];
        return RunPortService(port, [&]() -> uint16_t {
            lss::LssAddress found{};
            const uint16_t code = LssFastscan(port, known, KnownMask & 0x0F, found);
            if (code == DOV_OK)
                for (uint8_t i = 0; i < lss::kLssNumbers; ++i) Found[i] = found[i];
            return code;
        });
    });
}

} // extern "C"

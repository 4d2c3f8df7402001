// Methods of the layer setting services (CiA 305): the port's LSS master.
#include "control/core/control_codes.h"
#include "control/core/library_binding.h"
#include "control/core/method_support.h"
#include "control/core/quelvar_methods.h"

namespace quelvar {
using namespace detail;

namespace {
// A confirmation's error bytes reach the caller as the library wrote them.
template <typename Call> Short confirmed(Short *ErrorCode, Short *SpecificError, Call call) {
    std::uint8_t error = 0;
    std::uint8_t specific = 0;
    const std::uint16_t code = call(&error, &specific);
    if (code == DOV_OK || code == DOV_LSS_REFUSED) {
        if (ErrorCode != nullptr) *ErrorCode = error;
        if (SpecificError != nullptr) *SpecificError = specific;
    }
    return result(code);
}
} // namespace

Short LSSSetTimeouts(Short BoardNo, Short Port, Short AnswerTimeout, Short ScanTimeout) {
    auto call = entry<Entry::LSSSetTimeouts>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), word(AnswerTimeout), word(ScanTimeout)));
}

Short LSSSwitchGlobal(Short BoardNo, Short Port, Short Mode) {
    auto call = entry<Entry::LSSSwitchGlobal>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), low_byte(Mode)));
}

Short LSSSwitchSelective(Short BoardNo, Short Port, Long VendorID, Long ProductCode, Long Revision, Long Serial) {
    auto call = entry<Entry::LSSSwitchSelective>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), bits(VendorID), bits(ProductCode), bits(Revision), bits(Serial)));
}

Short LSSConfigureNodeID(Short BoardNo, Short Port, Short NodeID, Short *ErrorCode, Short *SpecificError) {
    auto call = entry<Entry::LSSConfigureNodeID>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return confirmed(ErrorCode, SpecificError,
                     [&](std::uint8_t *error, std::uint8_t *specific) { return call(pa.data(), low_byte(NodeID), error, specific); });
}

Short LSSConfigureBitTiming(Short BoardNo, Short Port, Short TableSelector, Short TableIndex, Short *ErrorCode,
                            Short *SpecificError) {
    auto call = entry<Entry::LSSConfigureBitTiming>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return confirmed(ErrorCode, SpecificError, [&](std::uint8_t *error, std::uint8_t *specific) {
        return call(pa.data(), low_byte(TableSelector), low_byte(TableIndex), error, specific);
    });
}

Short LSSActivateBitTiming(Short BoardNo, Short Port, Short SwitchDelay) {
    auto call = entry<Entry::LSSActivateBitTiming>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), word(SwitchDelay)));
}

Short LSSStoreConfiguration(Short BoardNo, Short Port, Short *ErrorCode, Short *SpecificError) {
    auto call = entry<Entry::LSSStoreConfiguration>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return confirmed(ErrorCode, SpecificError,
                     [&](std::uint8_t *error, std::uint8_t *specific) { return call(pa.data(), error, specific); });
}

Short LSSInquire(Short BoardNo, Short Port, Short Item, Long *Value) {
    auto call = entry<Entry::LSSInquire>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    std::uint32_t value = 0;
    const std::uint16_t code = call(pa.data(), low_byte(Item), &value);
    if (code == DOV_OK && Value != nullptr) *Value = static_cast<Long>(value);
    return result(code);
}

Short LSSIdentifyRemoteSlave(Short BoardNo, Short Port, Long VendorID, Long ProductCode, Long RevisionLow,
                             Long RevisionHigh, Long SerialLow, Long SerialHigh) {
    auto call = entry<Entry::LSSIdentifyRemoteSlave>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), bits(VendorID), bits(ProductCode), bits(RevisionLow), bits(RevisionHigh),
                       bits(SerialLow), bits(SerialHigh)));
}

Short LSSIdentifyNonConfigured(Short BoardNo, Short Port) {
    auto call = entry<Entry::LSSIdentifyNonConfigured>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data()));
}

Short LSSFastscan(Short BoardNo, Short Port, Short KnownMask, Long *VendorID, Long *ProductCode, Long *Revision,
                  Long *Serial) {
    auto call = entry<Entry::LSSFastscan>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    Long *parts[4] = {VendorID, ProductCode, Revision, Serial};
    std::uint32_t known[4] = {};
    for (int i = 0; i < 4; ++i)
        if (parts[i] != nullptr) known[i] = bits(*parts[i]);
    std::uint32_t found[4] = {};
    const std::uint16_t code = call(pa.data(), known, low_byte(KnownMask), found);
    if (code == DOV_OK)
        for (int i = 0; i < 4; ++i)
            if (parts[i] != nullptr) *parts[i] = static_cast<Long>(found[i]);
    return result(code);
}

} // namespace quelvar

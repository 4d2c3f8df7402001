// Methods of the PDO services: installation, mapping, removal and exchange.
#include "control/core/control_codes.h"
#include "control/core/hex_pairs.h"
#include "control/core/library_binding.h"
#include "control/core/method_support.h"
#include "control/core/quelvar_methods.h"
#include "control/core/typed_values.h"

namespace quelvar {
using namespace detail;

namespace {
constexpr std::uint8_t kNodeReceivePdo = 0;
constexpr std::uint8_t kNodeTransmitPdo = 1;
} // namespace

Short InstallPDO(Short BoardNo, Short Port, Short NodeID, Short RxTxType, Long COBID, Short TransmitType,
                 Short Inhibitime, Short EventTimer, Short EnableChannel) {
    auto call = entry<Entry::InstallPDO>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), low_byte(NodeID), low_byte(RxTxType), bits(COBID), low_byte(TransmitType),
                       word(Inhibitime), word(EventTimer), low_byte(EnableChannel)));
}

Short RxPDOConfig(Short BoardNo, Short Port, Short NodeID, Long COBID, Short TransmitType, Short EnableChannel) {
    auto call = entry<Entry::InstallPDO>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), low_byte(NodeID), kNodeReceivePdo, bits(COBID), low_byte(TransmitType), 0, 0,
                       low_byte(EnableChannel)));
}

Short TxPDOConfig(Short BoardNo, Short Port, Short NodeID, Long COBID, Short TransmitType, Short EventTimer,
                  Short EnableChannel) {
    auto call = entry<Entry::InstallPDO>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), low_byte(NodeID), kNodeTransmitPdo, bits(COBID), low_byte(TransmitType), 0,
                       word(EventTimer), low_byte(EnableChannel)));
}

Short MappingPDO(Short BoardNo, Short Port, Short NodeID, Short RxTxType, Long COBID, Short Channel,
                 Long *MappingObject) {
    auto call = entry<Entry::MappingPDO>();
    if (call == nullptr) return kCodeEntryMissing;
    if (MappingObject == nullptr) return kCodeBadMappingEntry;
    const auto mapping = mapping_entry_bytes(*MappingObject);
    if (!mapping) return kCodeBadMappingEntry;
    PortAddress pa = port_address(BoardNo, Port);
    return result(
        call(pa.data(), low_byte(NodeID), low_byte(RxTxType), bits(COBID), low_byte(Channel), mapping->data()));
}

Short RemovePDO(Short BoardNo, Short Port, Short NodeID, Long COBID) {
    auto call = entry<Entry::RemovePDO>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), low_byte(NodeID), bits(COBID)));
}

Short WritePDO(Short BoardNo, Short Port, Long COBID, Bstr SData, Short Offset, Short DataLen) {
    auto call = entry<Entry::WritePDO>();
    if (call == nullptr) return kCodeEntryMissing;
    if (DataLen < 1 || DataLen > 8) return 0;
    PortAddress pa = port_address(BoardNo, Port);
    const auto data = pdo_hex_data(ansi_text(SData), static_cast<std::size_t>(DataLen));
    return result(call(pa.data(), bits(COBID), data.data(), low_byte(Offset), low_byte(DataLen)));
}

Short RemotePDO(Short BoardNo, Short Port, Long COBID, Bstr *RData) {
    auto call = entry<Entry::RemotePDO>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return with_record_text(RData, [&](DOV_Msg *record) { return call(pa.data(), bits(COBID), record); });
}

Short ResponsePDO(Short BoardNo, Short Port, Bstr *RData) {
    auto call = entry<Entry::ResponsePDO>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return with_record_text(RData, [&](DOV_Msg *record) { return call(pa.data(), record); });
}

Short ResPDOCount(Short BoardNo, Short Port) {
    auto call = entry<Entry::ResPDOCount>();
    if (call == nullptr) return 0; // a count, not a code: nothing known to be waiting
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data()));
}

} // namespace quelvar

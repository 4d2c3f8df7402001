// Methods of the network services: nodes, NMT states, guarding, heartbeat
// watching, emergencies, the node scan.
#include <array>
#include <string>

#include "control/core/control_codes.h"
#include "control/core/library_binding.h"
#include "control/core/method_support.h"
#include "control/core/quelvar_methods.h"

namespace quelvar {
using namespace detail;

Short AddNode(Short BoardNo, Short Port, Short NodeID) {
    auto call = entry<Entry::AddNode>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), low_byte(NodeID)));
}

Short RemoveNode(Short BoardNo, Short Port, Short NodeID) {
    auto call = entry<Entry::RemoveNode>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), low_byte(NodeID)));
}

Short NMTGetState(Short BoardNo, Short Port, Short NodeID, Short *State) {
    auto call = entry<Entry::NMTGetState>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    std::uint8_t state = 0; // what State reads when the library never sets it
    const std::uint16_t code = call(pa.data(), low_byte(NodeID), &state);
    if (State != nullptr) *State = state;
    return result(code);
}

Short NMTChangeState(Short BoardNo, Short Port, Short NodeID, Short State) {
    auto call = entry<Entry::NMTChangeState>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), low_byte(NodeID), low_byte(State)));
}

Short NMTGuarding(Short BoardNo, Short Port, Short NodeID, Short GuardTime, Short LifeTimeFactor) {
    auto call = entry<Entry::NMTGuarding>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    // GuardTime is both the guard time and the guarding period.
    return result(call(pa.data(), low_byte(NodeID), word(GuardTime), low_byte(LifeTimeFactor),
                       sign_extended(GuardTime)));
}

Short NMTHeartbeat(Short BoardNo, Short Port, Short NodeID, Short ProducerTime, Short ConsumerTime) {
    auto call = entry<Entry::NMTHeartbeat>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), low_byte(NodeID), word(ProducerTime), word(ConsumerTime)));
}

Short ReadEMCY(Short BoardNo, Short Port, Bstr *RData) {
    auto call = entry<Entry::ReadEMCY>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return with_record_text(RData, [&](DOV_Msg *record) { return call(pa.data(), record); });
}

Short ScanNodes(Short BoardNo, Short Port, Short TimeoutMs, Bstr *Found) {
    auto call = entry<Entry::ScanNodes>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    std::array<std::uint8_t, DOV_SCAN_RECORDS * DOV_SCAN_RECORD_SIZE> records{};
    clear_string(Found);
    const std::uint16_t code = call(pa.data(), nullptr, 0, word(TimeoutMs), records.data());
    if (code == DOV_OK) {
        std::string ids;
        for (unsigned id = 1; id < DOV_SCAN_RECORDS; ++id) {
            if (records[id * DOV_SCAN_RECORD_SIZE] == 0) continue;
            if (!ids.empty()) ids += ',';
            ids += std::to_string(id);
        }
        store_string(Found, ids);
    }
    return result(code);
}

} // namespace quelvar

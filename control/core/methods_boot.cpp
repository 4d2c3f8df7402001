// Methods of the network boot: a port's nodes checked, configured, started
// and watched by the library from a description file.
#include "control/core/control_codes.h"
#include "control/core/library_binding.h"
#include "control/core/method_support.h"
#include "control/core/quelvar_methods.h"

namespace quelvar {
using namespace detail;

Short BootStart(Short BoardNo, Short Port, Bstr Path) {
    auto call = entry<Entry::BootStart>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    const std::string path = ansi_text(Path);
    return result(call(pa.data(), path.c_str(), 0));
}

Short BootStop(Short BoardNo, Short Port) {
    auto call = entry<Entry::BootStop>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data()));
}

Short BootNodeState(Short BoardNo, Short Port, Short NodeID, Short *State, Bstr *Error) {
    auto call = entry<Entry::BootNodeState>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    std::uint8_t state = 0;
    char error[DOV_BOOT_TEXT_SIZE] = {};
    const std::uint16_t code = call(pa.data(), low_byte(NodeID), &state, error, sizeof error);
    if (code == DOV_OK) {
        if (State != nullptr) *State = state;
        if (Error != nullptr) store_string(Error, error);
    }
    return result(code);
}

Short BootReadEvent(Short BoardNo, Short Port, Long Timeout, Short *NodeID, Short *State, Bstr *Text) {
    auto call = entry<Entry::BootReadEvent>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    DOV_BootEvent event{};
    const std::uint16_t code = call(pa.data(), bits(Timeout), &event);
    if (code == DOV_OK) {
        if (NodeID != nullptr) *NodeID = event.NodeID;
        if (State != nullptr) *State = event.State;
        if (Text != nullptr) store_string(Text, event.Text);
    }
    return result(code);
}

} // namespace quelvar

// Methods of the CiA 401 process-image shortcuts: digital and analogue
// channels of I/O nodes.
#include <cstdio>

#include "control/core/control_codes.h"
#include "control/core/library_binding.h"
#include "control/core/method_support.h"
#include "control/core/quelvar_methods.h"
#include "platform/platform.h"

namespace quelvar {
using namespace detail;

Short WriteDO(Short BoardNo, Short Port, Short NodeID, Short Channel, Short Value) {
    auto call = entry<Entry::WriteDO>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    return result(call(pa.data(), low_byte(NodeID), low_byte(Channel), low_byte(Value)));
}

Short WriteAO(Short BoardNo, Short Port, Short NodeID, Short Channel, Short Value) {
    auto call = entry<Entry::WriteAO>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    // The value about to be written, shown before the write (modal).
    char text[8] = {};
    std::snprintf(text, sizeof text, "%X", unsigned{word(Value)});
    platform::message_box("InSDO_Temp", text);
    return result(call(pa.data(), low_byte(NodeID), low_byte(Channel), word(Value)));
}

Short ReadAI(Short BoardNo, Short Port, Short NodeID, Short Channel, Short *Value) {
    auto call = entry<Entry::ReadAI>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    std::uint16_t value = 0;
    const std::uint16_t code = call(pa.data(), low_byte(NodeID), low_byte(Channel), &value);
    if (code == 0 && Value != nullptr) *Value = static_cast<Short>(value);
    return result(code);
}

Short ReadDI(Short BoardNo, Short Port, Short NodeID, Short Channel, Short *Value) {
    auto call = entry<Entry::ReadDI>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    std::uint8_t value = 0;
    const std::uint16_t code = call(pa.data(), low_byte(NodeID), low_byte(Channel), &value);
    if (code == 0 && Value != nullptr) *Value = value;
    return result(code);
}

} // namespace quelvar

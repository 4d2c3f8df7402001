// The typed SDO readers and writers: one object value as a number.
#include <bit>

#include "control/core/control_codes.h"
#include "control/core/library_binding.h"
#include "control/core/method_support.h"
#include "control/core/quelvar_methods.h"
#include "control/core/typed_values.h"

namespace quelvar {
using namespace detail;

namespace {

// Expedited upload with Block 0; `store` receives 0 once the library has
// answered, then the decoded value when the answer is an expedited one.
template <typename Store>
Short read_typed(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, SdoReadType type,
                 Store store) {
    auto call = entry<Entry::SDOReadData>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    DOV_Msg response{};
    std::uint32_t size = 0; // not used
    const std::uint16_t code =
        call(pa.data(), low_byte(NodeID), word(Index), low_byte(SubIndex), &response, &size, 0);
    store(0u);
    if (code != 0) return result(code);
    const TypedSdoRead value = decode_typed_sdo_read(response, type);
    store(value.bits);
    return value.code;
}

// Expedited download of the first `size` bytes of `value`; the response
// record is discarded.
Short write_typed(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, std::uint32_t value,
                  std::uint32_t size) {
    auto call = entry<Entry::SDOWriteData>();
    if (call == nullptr) return kCodeEntryMissing;
    PortAddress pa = port_address(BoardNo, Port);
    const SdoWriteBytes data = sdo_write_bytes(value, size);
    DOV_Msg response{};
    return result(
        call(pa.data(), low_byte(NodeID), word(Index), low_byte(SubIndex), data.size, &response, data.bytes.data(), 0));
}

auto short_output(Short *output) {
    return [output](std::uint32_t bits) {
        if (output != nullptr) *output = static_cast<Short>(static_cast<std::uint16_t>(bits));
    };
}

auto long_output(Long *output) {
    return [output](std::uint32_t bits) {
        if (output != nullptr) *output = static_cast<Long>(bits);
    };
}

auto float_output(Float *output) {
    return [output](std::uint32_t bits) {
        if (output != nullptr) *output = std::bit_cast<Float>(bits);
    };
}

} // namespace

Short ReadSDOThreeBytes(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Long *RData) {
    return read_typed(BoardNo, Port, NodeID, Index, SubIndex, SdoReadType::ThreeBytes, long_output(RData));
}

Short ReadSDOByte(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Short *RData) {
    return read_typed(BoardNo, Port, NodeID, Index, SubIndex, SdoReadType::Byte, short_output(RData));
}

Short ReadSDOFloat(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Float *RData) {
    return read_typed(BoardNo, Port, NodeID, Index, SubIndex, SdoReadType::Float, float_output(RData));
}

Short ReadSDOShort(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Short *RData) {
    return read_typed(BoardNo, Port, NodeID, Index, SubIndex, SdoReadType::Short, short_output(RData));
}

Short ReadSDOLong(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Long *RData) {
    return read_typed(BoardNo, Port, NodeID, Index, SubIndex, SdoReadType::Long, long_output(RData));
}

Short WriteSDOByte(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Short SData) {
    return write_typed(BoardNo, Port, NodeID, Index, SubIndex, sign_extended(SData), 1);
}

Short WriteSDOShort(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Short SData) {
    return write_typed(BoardNo, Port, NodeID, Index, SubIndex, sign_extended(SData), 2);
}

Short WriteSDOThreeBytes(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Long SData) {
    return write_typed(BoardNo, Port, NodeID, Index, SubIndex, bits(SData), 3);
}

Short WriteSDOLong(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Long SData) {
    return write_typed(BoardNo, Port, NodeID, Index, SubIndex, bits(SData), 4);
}

Short WriteSDOFloat(Short BoardNo, Short Port, Short NodeID, Short Index, Short SubIndex, Float SData) {
    return write_typed(BoardNo, Port, NodeID, Index, SubIndex, std::bit_cast<std::uint32_t>(SData), 4);
}

} // namespace quelvar

#include "control/core/typed_values.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "canopen/little_endian.h"
#include "control/core/control_codes.h"

namespace quelvar {
namespace {

// Little-endian value of `width` bytes from `bytes`.
std::uint32_t little_endian(const std::uint8_t *bytes, std::size_t width) {
    return static_cast<std::uint32_t>(canopen::ReadLe(bytes, width));
}

void put_little_endian(std::uint8_t *bytes, std::uint32_t value, std::size_t width) { canopen::PutLe(bytes, value, width); }

// Number of complete values of `width` bytes that the PDO holds.
std::size_t complete_values(const DOV_Msg &pdo, std::size_t width, std::size_t outputs) {
    const std::size_t bytes = std::min<std::size_t>(pdo.Dlc, sizeof pdo.Data);
    return std::min(bytes / width, outputs);
}

template <typename Value, std::size_t Outputs, typename Convert>
void get_pdo_values(const DOV_Msg &pdo, std::span<Value *const, Outputs> outputs, std::size_t width,
                    Convert convert) {
    const std::size_t count = complete_values(pdo, width, Outputs);
    for (std::size_t k = 0; k < count; ++k) {
        if (outputs[k] != nullptr) *outputs[k] = convert(little_endian(pdo.Data + k * width, width));
    }
}

template <typename Value, std::size_t Values, typename Bits>
std::optional<PdoPayload> set_pdo_values(Short DLen, std::span<const Value, Values> values, std::size_t width,
                                         Bits bits) {
    const std::size_t count = static_cast<std::uint8_t>(DLen);
    if (count == 0 || count > Values) return std::nullopt;
    PdoPayload payload{};
    for (std::size_t k = 0; k < count; ++k) put_little_endian(payload.bytes.data() + k * width, bits(values[k]), width);
    payload.length = static_cast<std::uint8_t>(count * width);
    return payload;
}

std::uint32_t as_bits(Long value) { return static_cast<std::uint32_t>(value); }

} // namespace

TypedSdoRead decode_typed_sdo_read(const DOV_Msg &response, SdoReadType type) {
    if (response.Dlc < 1 || response.Dlc > 8) return {0, 0};
    const std::uint8_t *data = response.Data + 4;
    const std::uint32_t first = data[0];
    const std::uint32_t two = little_endian(data, 2);
    const std::uint32_t four = little_endian(data, 4);
    const bool is_float = type == SdoReadType::Float;
    switch (response.Data[0]) {
    case 0x4F: return {0, is_float ? 0 : type == SdoReadType::Byte ? two : first};
    case 0x4B: return {0, is_float ? 0 : type == SdoReadType::Short ? two : first};
    case 0x47: return {0, is_float ? 0 : type == SdoReadType::ThreeBytes ? four : first};
    case 0x43: return {0, (is_float || type == SdoReadType::Long) ? four : first};
    default: return {kCodeNotExpedited, 0};
    }
}

SdoWriteBytes sdo_write_bytes(std::uint32_t value, std::uint32_t size) {
    SdoWriteBytes result{};
    result.size = std::clamp<std::uint32_t>(size, 1, 4);
    put_little_endian(result.bytes.data(), value, result.size);
    return result;
}

void get_pdo_bytes(const DOV_Msg &pdo, std::span<Short *const, 8> outputs) {
    get_pdo_values(pdo, outputs, 1, [](std::uint32_t v) { return static_cast<Short>(v); });
}

void get_pdo_shorts(const DOV_Msg &pdo, std::span<Short *const, 4> outputs) {
    get_pdo_values(pdo, outputs, 2, [](std::uint32_t v) { return static_cast<Short>(static_cast<std::uint16_t>(v)); });
}

void get_pdo_longs(const DOV_Msg &pdo, std::span<Long *const, 2> outputs) {
    get_pdo_values(pdo, outputs, 4, [](std::uint32_t v) { return static_cast<Long>(v); });
}

void get_pdo_floats(const DOV_Msg &pdo, std::span<Float *const, 2> outputs) {
    get_pdo_values(pdo, outputs, 4, [](std::uint32_t v) { return std::bit_cast<Float>(v); });
}

std::optional<PdoPayload> set_pdo_bytes(Short DLen, std::span<const Short, 8> values) {
    return set_pdo_values(DLen, values, 1, [](Short v) { return as_bits(v); });
}

std::optional<PdoPayload> set_pdo_shorts(Short DLen, std::span<const Short, 4> values) {
    return set_pdo_values(DLen, values, 2, [](Short v) { return as_bits(v); });
}

std::optional<PdoPayload> set_pdo_longs(Short DLen, std::span<const Long, 2> values) {
    return set_pdo_values(DLen, values, 4, [](Long v) { return as_bits(v); });
}

std::optional<PdoPayload> set_pdo_floats(Short DLen, std::span<const Float, 2> values) {
    return set_pdo_values(DLen, values, 4, [](Float v) { return std::bit_cast<std::uint32_t>(v); });
}

std::optional<std::array<std::uint8_t, 4>> mapping_entry_bytes(Long MappingObject) {
    const auto entry = static_cast<std::uint32_t>(MappingObject);
    if (entry < 0x10000000u) return std::nullopt; // "%X" gives fewer than eight digits
    std::array<std::uint8_t, 4> bytes{};
    put_little_endian(bytes.data(), entry, bytes.size());
    return bytes;
}

} // namespace quelvar

// Little-endian values in data bytes, as CANopen puts every multi-byte value
// on the wire and in the message record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace canopen {

// The first `count` bytes (at most 8) as a number, low byte first.
constexpr uint64_t ReadLe(const uint8_t *bytes, std::size_t count) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < count && i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return value;
}
constexpr uint16_t ReadLe16(const uint8_t *bytes) { return static_cast<uint16_t>(ReadLe(bytes, 2)); }
constexpr uint32_t ReadLe32(const uint8_t *bytes) { return static_cast<uint32_t>(ReadLe(bytes, 4)); }
constexpr uint64_t ReadLe64(const uint8_t *bytes) { return ReadLe(bytes, 8); }

// The low `count` bytes (at most 8) of `value` into `bytes`, low byte first.
constexpr void PutLe(uint8_t *bytes, uint64_t value, std::size_t count) {
    for (std::size_t i = 0; i < count && i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}
constexpr void PutLe16(uint8_t *bytes, uint16_t value) { PutLe(bytes, value, 2); }
constexpr void PutLe32(uint8_t *bytes, uint32_t value) { PutLe(bytes, value, 4); }
constexpr void PutLe64(uint8_t *bytes, uint64_t value) { PutLe(bytes, value, 8); }

} // namespace canopen

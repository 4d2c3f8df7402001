// What every part of the master knows about CAN frames and the fixed CANopen
// identifiers: one home for these constants and byte helpers.
#pragma once

#include <array>
#include <cstdint>

#include "tarnvik/tarnvik.h"

namespace tarnvik {

// D0..D7 of a frame.
using FrameData = std::array<uint8_t, 8>;

inline constexpr uint32_t kMaxStandardId = 0x7FF;
inline constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;
inline constexpr uint8_t kMaxDlc = 8;

// 0 for an 11-bit identifier, 1 above 0x7FF.
constexpr uint8_t FormatOf(uint32_t cob_id) { return cob_id > kMaxStandardId ? 1 : 0; }
// Whether any frame can carry the identifier (29 bits at most).
constexpr bool IsCarriableId(uint32_t cob_id) { return cob_id <= kMaxExtendedId; }

// Fixed identifiers per node id n (CiA 301 defaults).
inline constexpr uint32_t kNmtCommandId = 0x000;
inline constexpr uint32_t kSdoResponseBase = 0x580;  // + n
inline constexpr uint32_t kSdoRequestBase = 0x600;   // + n
inline constexpr uint32_t kNodeGuardBase = 0x700;    // + n: guarding, boot-up, heartbeat

// Layer setting services (CiA 305): the master's requests and the slaves'
// answers, each on one fixed identifier.
inline constexpr uint32_t kLssMasterId = 0x7E5;
inline constexpr uint32_t kLssSlaveId = 0x7E4;

inline constexpr uint8_t kMaxNodeId = 127;
constexpr bool IsSlaveId(uint8_t node) { return node >= 1 && node <= kMaxNodeId; }

// Little-endian values in data bytes.
constexpr uint16_t ReadLe16(const uint8_t *bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }
constexpr uint32_t ReadLe32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
constexpr void PutLe16(uint8_t *bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}
constexpr void PutLe32(uint8_t *bytes, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace tarnvik

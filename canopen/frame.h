// CAN frames as CiA 301 uses them: the data field, the identifier limits and
// the predefined connection set (the default COB-IDs of a node).
#pragma once

#include <array>
#include <cstdint>

namespace canopen {

// D0..D7 of a frame.
using FrameData = std::array<uint8_t, 8>;

inline constexpr uint32_t kMaxStandardId = 0x7FF;
inline constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;
inline constexpr uint8_t kMaxDlc = 8;

// 0 for an 11-bit identifier, 1 above 0x7FF.
constexpr uint8_t FormatOf(uint32_t cob_id) { return cob_id > kMaxStandardId ? 1 : 0; }
// Whether any frame can carry the identifier (29 bits at most).
constexpr bool IsCarriableId(uint32_t cob_id) { return cob_id <= kMaxExtendedId; }

// Node ids of slaves.
inline constexpr uint8_t kMaxNodeId = 127;
constexpr bool IsSlaveId(uint8_t node) { return node >= 1 && node <= kMaxNodeId; }

// The predefined connection set; "+ n" are per node id n.
inline constexpr uint32_t kNmtCommandId = 0x000;
inline constexpr uint32_t kSyncId = 0x080;
inline constexpr uint32_t kEmcyBase = 0x080;  // + n
inline constexpr uint32_t kTimeId = 0x100;
inline constexpr uint32_t kFirstTxPdoBase = 0x180;  // + n, then + 0x100 for each of the next three
inline constexpr uint32_t kFirstRxPdoBase = 0x200;  // + n, likewise
inline constexpr uint32_t kSdoResponseBase = 0x580; // + n
inline constexpr uint32_t kSdoRequestBase = 0x600;  // + n
inline constexpr uint32_t kNodeGuardBase = 0x700;   // + n: guarding, boot-up, heartbeat
inline constexpr uint32_t kLssResponseId = 0x7E4;
inline constexpr uint32_t kLssRequestId = 0x7E5;

// Bits of a COB-ID entry (0x1005, 0x1012, 0x1014, PDO communication sub 1).
inline constexpr uint32_t kCobIdInvalid = 0x80000000u;  // bit 31: not valid (PDO, EMCY), not consumed (TIME)
inline constexpr uint32_t kCobIdBit30 = 0x40000000u;    // bit 30: SYNC, TIME produced here; PDOs: no remote request
inline constexpr uint32_t kCobIdExtended = 0x20000000u; // bit 29: a 29-bit identifier
// The identifier an entry names: 29 bits with bit 29 set, else 11.
constexpr uint32_t CobIdOfEntry(uint32_t entry) { return entry & (entry & kCobIdExtended ? kMaxExtendedId : kMaxStandardId); }

} // namespace canopen

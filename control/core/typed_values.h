// The typed conveniences of the control: numbers to and from CANopen data
// bytes (little-endian, as CiA 301 has object data and PDO contents), and the
// mapping entry of MappingPDO.
//
// Threads: pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "control/core/automation_types.h"
#include "tarnvik/tarnvik.h"

namespace quelvar {

// ---- Typed SDO readers -------------------------------------------------------

enum class SdoReadType : std::uint8_t { Byte, Short, ThreeBytes, Long, Float };

struct TypedSdoRead {
    Short code;         // 0, or kCodeNotExpedited
    std::uint32_t bits; // value to store: the low 16 bits for the short
                        // readers, the IEEE 754 bits for ReadSDOFloat
};

// Looks at an expedited upload response (DLC 1..8; any other DLC gives code 0
// and value 0) by its command byte D0, with D4..D7 as its data:
//   D0     Byte     Short    ThreeBytes  Long     Float
//   0x4F   D4+D5*256 D4      D4          D4       0
//   0x4B   D4       D4+D5*256 D4         D4       0
//   0x47   D4       D4       D4..D7      D4       0
//   0x43   D4       D4       D4          D4..D7   D4..D7
//   other  code kCodeNotExpedited, value 0.
// A response of another width than the reader's yields its first data byte
// (0 for Float); the byte and three-byte readers take one byte more than their
// width (the library clears the unused bytes of an expedited response).
TypedSdoRead decode_typed_sdo_read(const DOV_Msg &response, SdoReadType type);

// ---- Typed SDO writers -------------------------------------------------------

struct SdoWriteBytes {
    std::array<std::uint8_t, 4> bytes; // least significant first
    std::uint32_t size;                // 1..4
};

// The first `size` bytes of `value`, least significant first (size 1..4;
// larger is taken as 4).
SdoWriteBytes sdo_write_bytes(std::uint32_t value, std::uint32_t size);

// ---- Typed PDO getters -------------------------------------------------------
// From a received PDO: value k comes from data bytes k*w .. k*w + w - 1 (w the
// width), for as many complete values as the DLC holds (capped at the record's
// eight bytes and at the number of outputs). Null outputs are skipped; outputs
// without a complete value keep what they hold.

void get_pdo_bytes(const DOV_Msg &pdo, std::span<Short *const, 8> outputs);   // zero-extended
void get_pdo_shorts(const DOV_Msg &pdo, std::span<Short *const, 4> outputs);  // D(2k) + 256 D(2k+1)
void get_pdo_longs(const DOV_Msg &pdo, std::span<Long *const, 2> outputs);    // little-endian
void get_pdo_floats(const DOV_Msg &pdo, std::span<Float *const, 2> outputs);  // IEEE 754 single

// ---- Typed PDO setters -------------------------------------------------------

struct PdoPayload {
    std::array<std::uint8_t, 8> bytes; // zero beyond `length`
    std::uint8_t length;               // count times the width
};

// The count is the low 8 bits of DLen; a count of 0 or above the number of
// values given (8 bytes, 4 shorts, 2 longs, 2 floats) gives no payload (the
// method then returns 0 without calling the library). Otherwise the first
// count values, each least significant byte first.
std::optional<PdoPayload> set_pdo_bytes(Short DLen, std::span<const Short, 8> values);
std::optional<PdoPayload> set_pdo_shorts(Short DLen, std::span<const Short, 4> values);
std::optional<PdoPayload> set_pdo_longs(Short DLen, std::span<const Long, 2> values);
std::optional<PdoPayload> set_pdo_floats(Short DLen, std::span<const Float, 2> values);

// ---- MappingPDO --------------------------------------------------------------

// The four mapping bytes of an entry (index, sub-index, bit length as CiA 301
// packs them), least significant first, when the entry prints with "%X" as
// exactly eight digits (as unsigned 0x10000000 or more, negative values
// included); otherwise none (code kCodeBadMappingEntry).
std::optional<std::array<std::uint8_t, 4>> mapping_entry_bytes(Long MappingObject);

} // namespace quelvar

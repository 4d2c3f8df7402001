// The type tokens of the SDO commands (b, u8..u64, i8..i64, r32, r64, vs, os,
// d), values read from text into the little-endian bytes of an object, and
// bytes shown as text or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class TypeKind { Boolean, Unsigned, Signed, Real, VisibleString, OctetString, Domain };

struct ValueType {
    TypeKind kind;
    unsigned size;       // bytes of a fixed-size type; 0 for strings and domains
    const char *token;   // as written on the command line
};

// The type of a token ("u16"), or nothing for an unknown token.
std::optional<ValueType> FindType(const std::string &token);

// Fails with a usage error for an unknown token.
ValueType ParseType(const std::string &token);

// The bytes of `text` as a value of `type` (numbers little-endian); a usage
// error when it is not one, or is out of range. Octet strings and domains
// are hex pairs (blanks, '.' and ':' between them allowed).
std::vector<uint8_t> ParseValue(const ValueType &type, const std::string &text);

// Hex pairs to bytes; nothing on a malformed text.
std::optional<std::vector<uint8_t>> ParseHex(const std::string &text);

// Bytes as upper-case hex pairs without separators ("0F0191").
std::string HexString(const uint8_t *data, size_t size);
inline std::string HexString(const std::vector<uint8_t> &data) { return HexString(data.data(), data.size()); }

// Whether `size` bytes suit the type (exactly its size for fixed types).
bool SizeFits(const ValueType &type, size_t size);

// A value read from a node, as the tool prints it: numbers in decimal
// (booleans 0/1... as true/false), reals in their shortest exact form, a
// visible string as its text (trailing NULs dropped), octets as hex.
// Without a type: 1, 2, 4 or 8 bytes as a hex number of that width
// ("0x000F0191"), other sizes as hex pairs.
std::string FormatValue(const std::optional<ValueType> &type, const std::vector<uint8_t> &data);

// The same as a JSON value: a number, true/false, or a string.
std::string JsonValue(const std::optional<ValueType> &type, const std::vector<uint8_t> &data);

// A JSON string literal (quotes and escapes).
std::string JsonString(const std::string &text);

// Little-endian numbers.
uint64_t LittleEndian(const uint8_t *data, size_t size);

} // namespace cli

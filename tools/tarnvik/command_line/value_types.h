// The type tokens of the SDO commands, those of CiA 309-3 (b, u8 u16 u24
// u32 u40 u48 u56 u64, i8 .. i64 alike, r32, r64, t, td, vs, os, us, d),
// values read from text into the little-endian bytes of an object, and
// bytes shown as text or JSON.
//
// Whole numbers follow one rule, with a type token or a data sheet's type:
// decimal, 0x hexadecimal, a leading 0 octal (010 is 8), a sign, and sums
// with $NODEID (the addressed node's id), as data sheets write them; hex and
// octal numbers may give a signed type's bit pattern (0xFFFF for i16 -1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class TypeKind {
    Boolean,
    Unsigned,
    Signed,
    Real,
    VisibleString,
    OctetString,
    UnicodeString,  // UTF-16LE on the bus, UTF-8 text in the tool
    Domain,
    TimeOfDay,      // t: milliseconds after midnight (28 bits) and days since 1984-01-01 (16 bits)
    TimeDifference  // td: milliseconds and days alike
};

struct ValueType {
    TypeKind kind;
    unsigned size;       // bytes of a fixed-size type; 0 for strings and domains
    const char *token;   // as written on the command line
    uint16_t code;       // the CiA 301 data type (UNSIGNED24 0x0016)
};

// The type of a token ("u16"), or nothing for an unknown token.
std::optional<ValueType> FindType(const std::string &token);
// The token of a CiA 301 data type code, where one stands for it.
std::optional<ValueType> TypeOfCode(uint16_t code);
// "b, u8, u16, ..., d" for messages and the help text.
std::string TypeTokenList();

// Fails with a usage error for an unknown token.
ValueType ParseType(const std::string &token);

// The bytes of `text` as a value of `type` (numbers little-endian; $NODEID
// is `node`); a usage error naming the problem when it is none: "-1 is
// outside 0..255 for u8". Octet strings and domains are hex pairs (blanks,
// '.' and ':' between them allowed); t is 2024-05-01T12:30:00.250 (UTC,
// CiA 301 counts days from 1984-01-01), td seconds with up to three
// decimals (90.5). Messages name the type `name` when given (a data
// sheet's "UNSIGNED16"), else its token.
std::vector<uint8_t> ParseValue(const ValueType &type, const std::string &text, uint8_t node = 0,
                                const std::string &name = "");

// A whole number in the rule above for an integer type of `size` bytes
// (`is_signed`), named `name` in messages: its little-endian bytes.
std::vector<uint8_t> ParseInteger(const std::string &text, unsigned size, bool is_signed, const std::string &name,
                                  uint8_t node);

// Hex pairs to bytes; nothing on a malformed text.
std::optional<std::vector<uint8_t>> ParseHex(const std::string &text);

// Bytes as upper-case hex pairs without separators ("0F0191").
std::string HexString(const uint8_t *data, size_t size);
inline std::string HexString(const std::vector<uint8_t> &data) { return HexString(data.data(), data.size()); }

// Whether `size` bytes suit the type (exactly its size for fixed types).
bool SizeFits(const ValueType &type, size_t size);

// A value read from a node, as the tool prints it: numbers in decimal
// (booleans as true/false), reals in their shortest exact form, a visible
// string as its text (trailing NULs dropped, other control bytes as \xNN),
// a unicode string as UTF-8 text, t and td as ParseValue reads them, octets
// as hex. Without a type: 1, 2, 4 or 8 bytes as a hex number of that width
// ("0x000F0191"), other sizes as hex pairs.
std::string FormatValue(const std::optional<ValueType> &type, const std::vector<uint8_t> &data);

// The same as a JSON value: a number, true/false, or a string.
std::string JsonValue(const std::optional<ValueType> &type, const std::vector<uint8_t> &data);

// A JSON string literal (quotes and escapes).
std::string JsonString(const std::string &text);

// Little-endian numbers.
uint64_t LittleEndian(const uint8_t *data, size_t size);

} // namespace cli

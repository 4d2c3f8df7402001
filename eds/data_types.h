// The CiA 301 basic data types and the values of a data sheet in them: how a
// DefaultValue, ParameterValue or limit is read for its type and turned into
// the bytes a device holds (little-endian, as SDO and PDOs carry them).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eds/numbers.h"

namespace eds {

enum class TypeKind : uint8_t {
    boolean,
    signed_integer,
    unsigned_integer, // TIME_OF_DAY and TIME_DIFFERENCE too, as 48-bit numbers
                      // (milliseconds in bits 0..27, days in bits 32..47)
    real,
    visible_string,   // the text as written
    octet_string,     // two hexadecimal digits per byte
    unicode_string,   // the text as written (UTF-8), held as UTF-16LE
    domain,           // two hexadecimal digits per byte
};

struct BasicType {
    uint16_t code;
    std::string_view name; // "UNSIGNED16"
    TypeKind kind;
    uint8_t size; // bytes; 0 for strings and domains

    bool variable_size() const { return size == 0; }
    bool numeric() const { return kind <= TypeKind::real; }
};

// The basic data type with this DataType code, or null.
const BasicType *basic_type(uint16_t code);

// A value as a data sheet gives it, read for its type. Integer values may
// contain $NODEID; they are checked to fit the type for every node id 1..127.
// TIME_OF_DAY and TIME_DIFFERENCE also read as "DAYS MILLISECONDS".
class Value {
public:
    // Nothing, and a description in `problem`, when `text` is not a value of
    // `type`. An empty text is a problem too: callers treat it as absent.
    static std::optional<Value> parse(const BasicType &type, std::string_view text, unsigned line,
                                      std::string &problem);
    // A value of a string or domain type that a reader took from another
    // form than the type's own (`text` as written, `bytes` as meant).
    static Value of_bytes(std::string_view text, unsigned line, std::vector<uint8_t> bytes);

    const std::string &text() const { return text_; }
    unsigned line() const { return line_; }
    bool uses_node_id() const { return integer_ && integer_->uses_node_id(); }

    // The value's bytes for a node (1..127; other ids wrap to the type's
    // size). Fixed-size types give exactly their size.
    std::vector<uint8_t> bytes(uint8_t node_id) const;

private:
    std::string text_;
    unsigned line_ = 0;
    uint8_t size_ = 0;
    std::optional<IntegerExpression> integer_; // integer types
    std::vector<uint8_t> bytes_;               // every other type
};

// Reads a value written by a user in the same forms as a data sheet's
// (without the data sheet's DOMAIN forms: a user writes hex pairs),
// $NODEID taking `node_id`: the bytes, or nothing and `problem`.
std::optional<std::vector<uint8_t>> encode_value(const BasicType &type, std::string_view text, uint8_t node_id,
                                                 std::string &problem);

// Text of a value's bytes, in a form that encode_value reads back to the same
// bytes: integers in decimal, reals in the shortest exact decimal form (or as
// a bit pattern, 0x..., when not finite), strings as they are, octet strings
// and domains as hexadecimal digit pairs.
std::string format_value(const BasicType &type, std::span<const uint8_t> bytes);

// Orders two numeric values of a type (bytes as encode_value gives them):
// negative, 0 or positive; nothing for types that are not numeric.
std::optional<int> compare_values(const BasicType &type, std::span<const uint8_t> a, std::span<const uint8_t> b);

} // namespace eds

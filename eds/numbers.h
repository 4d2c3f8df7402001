// Whole numbers as data sheets write them: decimal, hexadecimal (0x...) or
// octal (leading 0), with a sign, and sums with $NODEID ("$NODEID+0x180").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace eds {

// A whole number with its sign and a 64-bit magnitude: wide enough for every
// value of UNSIGNED64 and of INTEGER64 alike.
struct WideInteger {
    bool negative = false; // never set for zero
    uint64_t magnitude = 0;

    bool operator==(const WideInteger &) const = default;
};

// a + b, or nothing when the magnitude needs more than 64 bits.
std::optional<WideInteger> add(WideInteger a, WideInteger b);

// An integer value as written: a constant plus the node id taken
// `node_id_factor` times.
struct IntegerExpression {
    WideInteger constant;
    int node_id_factor = 0;
    // Some literal is hexadecimal or octal: the value may then also be the
    // bit pattern of a signed type (0xFFFF for INTEGER16 -1).
    bool has_pattern_literal = false;

    bool uses_node_id() const { return node_id_factor != 0; }
    // The value for a node id; nothing when it needs more than 64 bits.
    std::optional<WideInteger> at(uint8_t node_id) const;
};

// Parses `text`: [sign] term { (+|-) term }, a term being a number or, when
// allowed, $NODEID (any case); blanks may surround the operators. Returns
// nothing and a description in `problem` for anything else.
std::optional<IntegerExpression> parse_integer(std::string_view text, bool allow_node_id, std::string &problem);

} // namespace eds

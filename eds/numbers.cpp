#include "eds/numbers.h"

#include <cctype>
#include <limits>

#include "eds/text_util.h"

namespace eds {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool starts_with_node_id(std::string_view text) { return text.size() >= 7 && iequals(text.substr(0, 7), "$NODEID"); }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// One unsigned literal at the start of `text`; advances `text` past it.
std::optional<uint64_t> take_literal(std::string_view &text, bool &pattern, std::string &problem) {
    unsigned base = 10;
    std::size_t at = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        at = 2;
    } else if (text.size() >= 2 && text[0] == '0' && std::isdigit(static_cast<unsigned char>(text[1]))) {
        base = 8;
        at = 1;
    }
    const std::size_t first = at;
    uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const int d = digit_value(text[at]);
        if (d >= 16 || (base != 16 && !std::isdigit(static_cast<unsigned char>(text[at])))) break;
        if (d >= static_cast<int>(base)) {
            problem = "digit " + shown(text[at]) + " in the octal number " + std::string(text.substr(0, at + 1));
            return std::nullopt;
        }
        if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) {
            problem = "number larger than 64 bits";
            return std::nullopt;
        }
        value = value * base + static_cast<uint64_t>(d);
    }
    if (at == first) {
        problem = base == 16 ? "no digits after 0x" : "a number or $NODEID expected";
        return std::nullopt;
    }
    pattern = pattern || base != 10;
    text.remove_prefix(at);
    return value;
}

void skip_blanks(std::string_view &text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
}

} // namespace

std::optional<WideInteger> add(WideInteger a, WideInteger b) {
    WideInteger sum;
    if (a.negative == b.negative) {
        sum.magnitude = a.magnitude + b.magnitude;
        if (sum.magnitude < a.magnitude) return std::nullopt;
        sum.negative = a.negative;
    } else if (a.magnitude >= b.magnitude) {
        sum.magnitude = a.magnitude - b.magnitude;
        sum.negative = a.negative;
    } else {
        sum.magnitude = b.magnitude - a.magnitude;
        sum.negative = b.negative;
    }
    if (sum.magnitude == 0) sum.negative = false;
    return sum;
}

std::optional<WideInteger> IntegerExpression::at(uint8_t node_id) const {
    const uint64_t times = static_cast<uint64_t>(node_id_factor < 0 ? -int64_t{node_id_factor} : node_id_factor);
    WideInteger node{node_id_factor < 0, times * node_id};
    if (node.magnitude == 0) node.negative = false;
    return add(constant, node);
}

std::optional<IntegerExpression> parse_integer(std::string_view text, bool allow_node_id, std::string &problem) {
    IntegerExpression result;
    skip_blanks(text);
    if (text.empty()) {
        problem = "empty number";
        return std::nullopt;
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        skip_blanks(text);
    }
    for (;;) {
        if (starts_with_node_id(text)) {
            if (!allow_node_id) {
                problem = "$NODEID is not allowed here";
                return std::nullopt;
            }
            // The factor stays tiny: every term takes at least 7 characters.
            if (result.node_id_factor > 1000000 || result.node_id_factor < -1000000) {
                problem = "too many $NODEID terms";
                return std::nullopt;
            }
            result.node_id_factor += negative ? -1 : 1;
            text.remove_prefix(7);
        } else {
            auto literal = take_literal(text, result.has_pattern_literal, problem);
            if (!literal) return std::nullopt;
            auto sum = add(result.constant, WideInteger{negative && *literal != 0, *literal});
            if (!sum) {
                problem = "number larger than 64 bits";
                return std::nullopt;
            }
            result.constant = *sum;
        }
        skip_blanks(text);
        if (text.empty()) return result;
        if (text.front() != '+' && text.front() != '-') {
            problem = "unexpected " + shown(text.front()) + " in a number";
            return std::nullopt;
        }
        negative = text.front() == '-';
        text.remove_prefix(1);
        skip_blanks(text);
    }
}

} // namespace eds

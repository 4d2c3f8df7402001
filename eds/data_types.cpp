#include "eds/data_types.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "eds/text_util.h"

namespace eds {

namespace {

constexpr BasicType basic_types[] = {
    {0x0001, "BOOLEAN", TypeKind::boolean, 1},
    {0x0002, "INTEGER8", TypeKind::signed_integer, 1},
    {0x0003, "INTEGER16", TypeKind::signed_integer, 2},
    {0x0004, "INTEGER32", TypeKind::signed_integer, 4},
    {0x0005, "UNSIGNED8", TypeKind::unsigned_integer, 1},
    {0x0006, "UNSIGNED16", TypeKind::unsigned_integer, 2},
    {0x0007, "UNSIGNED32", TypeKind::unsigned_integer, 4},
    {0x0008, "REAL32", TypeKind::real, 4},
    {0x0009, "VISIBLE_STRING", TypeKind::visible_string, 0},
    {0x000A, "OCTET_STRING", TypeKind::octet_string, 0},
    {0x000B, "UNICODE_STRING", TypeKind::unicode_string, 0},
    {0x000C, "TIME_OF_DAY", TypeKind::unsigned_integer, 6},
    {0x000D, "TIME_DIFFERENCE", TypeKind::unsigned_integer, 6},
    {0x000F, "DOMAIN", TypeKind::domain, 0},
    {0x0010, "INTEGER24", TypeKind::signed_integer, 3},
    {0x0011, "REAL64", TypeKind::real, 8},
    {0x0012, "INTEGER40", TypeKind::signed_integer, 5},
    {0x0013, "INTEGER48", TypeKind::signed_integer, 6},
    {0x0014, "INTEGER56", TypeKind::signed_integer, 7},
    {0x0015, "INTEGER64", TypeKind::signed_integer, 8},
    {0x0016, "UNSIGNED24", TypeKind::unsigned_integer, 3},
    {0x0018, "UNSIGNED40", TypeKind::unsigned_integer, 5},
    {0x0019, "UNSIGNED48", TypeKind::unsigned_integer, 6},
    {0x001A, "UNSIGNED56", TypeKind::unsigned_integer, 7},
    {0x001B, "UNSIGNED64", TypeKind::unsigned_integer, 8},
};

bool is_integer(const BasicType &t) {
    return t.kind == TypeKind::boolean || t.kind == TypeKind::signed_integer || t.kind == TypeKind::unsigned_integer;
}

uint64_t unsigned_max(const BasicType &t) { return t.size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * t.size)) - 1; }

// Whether v is a value of an integer type. A signed type also takes the bit
// patterns 0..unsigned max when the value was written with a hexadecimal or
// octal number.
bool fits(const BasicType &t, const WideInteger &v, bool pattern) {
    if (t.kind == TypeKind::boolean) return !v.negative && v.magnitude <= 1;
    if (t.kind == TypeKind::unsigned_integer) return !v.negative && v.magnitude <= unsigned_max(t);
    const uint64_t half = uint64_t{1} << (8 * t.size - 1);
    if (v.negative) return v.magnitude <= half;
    return v.magnitude <= half - 1 || (pattern && v.magnitude <= unsigned_max(t));
}

std::string range_text(const BasicType &t) {
    if (t.kind == TypeKind::boolean) return "0 or 1";
    // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about
    // a literal + a temporary string.
    std::string text;
    if (t.kind == TypeKind::unsigned_integer) {
        text = "0..";
        text += std::to_string(unsigned_max(t));
        return text;
    }
    const uint64_t half = uint64_t{1} << (8 * t.size - 1);
    text = "-";
    text += std::to_string(half);
    text += "..";
    text += std::to_string(half - 1);
    return text;
}

std::vector<uint8_t> little_endian(const WideInteger &v, uint8_t size) {
    const uint64_t bits = v.negative ? ~v.magnitude + 1 : v.magnitude;
    std::vector<uint8_t> out(size);
    for (uint8_t i = 0; i < size && i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
    return out;
}

uint64_t from_little_endian(std::span<const uint8_t> bytes, std::size_t size) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < size && i < bytes.size() && i < 8; ++i) v |= uint64_t{bytes[i]} << (8 * i);
    return v;
}

// The value of integer bytes as a signed or unsigned number.
WideInteger integer_of(const BasicType &t, std::span<const uint8_t> bytes) {
    const uint64_t bits = from_little_endian(bytes, t.size);
    if (t.kind != TypeKind::signed_integer) return {false, bits};
    const unsigned width = 8u * t.size;
    const bool negative = (bits >> (width - 1)) & 1;
    if (!negative) return {false, bits};
    return {true, (~bits + 1) & unsigned_max(t)};
}

std::string integer_text(const WideInteger &v) {
    std::string text = v.negative ? "-" : "";
    text += std::to_string(v.magnitude);
    return text;
}

int digit16(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::vector<uint8_t>> hex_bytes(std::string_view text, std::string &problem) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        const int high = digit16(text[i]);
        const int low = i + 1 < text.size() ? digit16(text[i + 1]) : -2;
        if (high < 0 || low < 0) {
            problem = low == -2 && high >= 0 ? "odd number of hexadecimal digits (two per byte)"
                                              : "not a hexadecimal digit: " + shown(text[high < 0 ? i : i + 1]);
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::optional<std::vector<uint8_t>> utf16_from_utf8(std::string_view text, std::string &problem) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t unit) {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            problem = "not UTF-8 text";
            return std::nullopt;
        }
        uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                problem = "not UTF-8 text";
                return std::nullopt;
            }
            cp = cp << 6 | (next & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            problem = "not UTF-8 text";
            return std::nullopt;
        }
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

std::string utf8_from_utf16(std::span<const uint8_t> bytes) {
    std::string out;
    auto unit = [&](std::size_t i) { return static_cast<uint32_t>(bytes[i] | (bytes[i + 1] << 8)); };
    auto put = [&](uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            put(0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
            i += 2;
        } else {
            put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u); // a lone surrogate has no UTF-8 form
        }
    }
    return out;
}

std::optional<std::vector<uint8_t>> real_bytes(const BasicType &t, std::string_view text, std::string &problem) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // The bit pattern of the number.
        auto pattern = parse_integer(text, false, problem);
        if (!pattern) return std::nullopt;
        if (pattern->constant.negative || pattern->constant.magnitude > unsigned_max(t)) {
            problem = "bit pattern wider than " + std::string(t.name);
            return std::nullopt;
        }
        return little_endian(pattern->constant, t.size);
    }
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const char *end = digits.data() + digits.size();
    std::vector<uint8_t> out(t.size);
    std::from_chars_result r{};
    if (t.size == 4) {
        float f = 0;
        r = std::from_chars(digits.data(), end, f);
        std::memcpy(out.data(), &f, 4);
    } else {
        double d = 0;
        r = std::from_chars(digits.data(), end, d);
        std::memcpy(out.data(), &d, 8);
    }
    if (r.ec == std::errc::result_out_of_range) {
        problem = "number out of the range of " + std::string(t.name);
        return std::nullopt;
    }
    if (r.ec != std::errc() || r.ptr != end || digits.empty()) {
        problem = "not a number of type " + std::string(t.name);
        return std::nullopt;
    }
    return out;
}

bool is_time(const BasicType &t) { return t.code == 0x000C || t.code == 0x000D; }

// "DAYS MILLISECONDS" of TIME_OF_DAY and TIME_DIFFERENCE: nothing when the
// text is not two numbers apart (then it is read as one number), and
// `problem` set when they are out of range.
std::optional<IntegerExpression> days_and_milliseconds(std::string_view text, std::string &problem) {
    text = trim(text);
    const std::size_t blank = text.find_first_of(" \t");
    if (blank == std::string_view::npos) return std::nullopt;
    std::string ignored;
    const auto days = parse_integer(text.substr(0, blank), false, ignored);
    const auto ms = parse_integer(trim(text.substr(blank)), false, ignored);
    if (!days || !ms || days->constant.negative || ms->constant.negative) return std::nullopt;
    if (days->constant.magnitude > 0xFFFF || ms->constant.magnitude > 0x0FFFFFFF) {
        problem = "days " + std::to_string(days->constant.magnitude) + " and milliseconds " +
                  std::to_string(ms->constant.magnitude) + " do not fit (0..65535 days, 0..268435455 ms)";
        return std::nullopt;
    }
    IntegerExpression v;
    v.constant.magnitude = days->constant.magnitude << 32 | ms->constant.magnitude;
    return v;
}

std::optional<IntegerExpression> integer_expression(const BasicType &t, std::string_view text, std::string &problem) {
    if (is_time(t)) {
        std::string time_problem;
        if (auto time = days_and_milliseconds(text, time_problem)) return time;
        if (!time_problem.empty()) {
            problem = std::move(time_problem);
            return std::nullopt;
        }
    }
    auto expression = parse_integer(text, true, problem);
    if (!expression) return std::nullopt;
    auto check = [&](const std::optional<WideInteger> &v, bool with_node) {
        if (v && fits(t, *v, expression->has_pattern_literal)) return true;
        problem = (v ? integer_text(*v) : std::string("the value")) + (with_node ? " (with $NODEID up to 127)" : "") +
                  " does not fit " + std::string(t.name) + " (" + range_text(t) + ")";
        return false;
    };
    // The value is linear in the node id: both ends of 1..127 bound it.
    if (!expression->uses_node_id()) {
        if (!check(expression->constant, false)) return std::nullopt;
    } else if (!check(expression->at(1), true) || !check(expression->at(127), true)) {
        return std::nullopt;
    }
    return expression;
}

std::optional<std::vector<uint8_t>> non_integer_bytes(const BasicType &t, std::string_view text, std::string &problem) {
    switch (t.kind) {
    case TypeKind::real:
        return real_bytes(t, text, problem);
    case TypeKind::visible_string:
        return std::vector<uint8_t>(text.begin(), text.end());
    case TypeKind::unicode_string:
        return utf16_from_utf8(text, problem);
    case TypeKind::octet_string:
    case TypeKind::domain:
        return hex_bytes(text, problem);
    default:
        problem = "not a value";
        return std::nullopt;
    }
}

} // namespace

const BasicType *basic_type(uint16_t code) {
    for (const BasicType &t : basic_types)
        if (t.code == code) return &t;
    return nullptr;
}

std::optional<Value> Value::parse(const BasicType &type, std::string_view text, unsigned line, std::string &problem) {
    Value v;
    v.text_ = std::string(text);
    v.line_ = line;
    v.size_ = type.size;
    if (text.empty() && type.numeric()) {
        problem = "empty value";
        return std::nullopt;
    }
    if (is_integer(type)) {
        v.integer_ = integer_expression(type, text, problem);
        if (!v.integer_) return std::nullopt;
        return v;
    }
    auto bytes = non_integer_bytes(type, text, problem);
    if (!bytes) return std::nullopt;
    v.bytes_ = std::move(*bytes);
    return v;
}

Value Value::of_bytes(std::string_view text, unsigned line, std::vector<uint8_t> bytes) {
    Value v;
    v.text_ = std::string(text);
    v.line_ = line;
    v.bytes_ = std::move(bytes);
    return v;
}

std::vector<uint8_t> Value::bytes(uint8_t node_id) const {
    if (!integer_) return bytes_;
    // Beyond 1..127 the sum may leave the type (or 64 bits): it wraps.
    const uint64_t times = static_cast<uint64_t>(integer_->node_id_factor < 0 ? -int64_t{integer_->node_id_factor}
                                                                              : integer_->node_id_factor);
    const uint64_t node = times * node_id;
    const uint64_t constant = integer_->constant.negative ? ~integer_->constant.magnitude + 1
                                                          : integer_->constant.magnitude;
    const uint64_t bits = integer_->node_id_factor < 0 ? constant - node : constant + node;
    return little_endian(WideInteger{false, bits}, size_);
}

std::optional<std::vector<uint8_t>> encode_value(const BasicType &type, std::string_view text, uint8_t node_id,
                                                 std::string &problem) {
    if (is_integer(type)) {
        std::optional<IntegerExpression> expression;
        std::string time_problem;
        if (is_time(type)) expression = days_and_milliseconds(text, time_problem);
        if (!time_problem.empty()) {
            problem = std::move(time_problem);
            return std::nullopt;
        }
        if (!expression) expression = parse_integer(text, true, problem);
        if (!expression) return std::nullopt;
        const auto v = expression->at(node_id);
        if (!v || !fits(type, *v, expression->has_pattern_literal)) {
            problem = (v ? integer_text(*v) : std::string("the value")) + " does not fit " + std::string(type.name) +
                      " (" + range_text(type) + ")";
            return std::nullopt;
        }
        return little_endian(*v, type.size);
    }
    if (text.empty() && type.numeric()) {
        problem = "empty value";
        return std::nullopt;
    }
    return non_integer_bytes(type, text, problem);
}

std::string format_value(const BasicType &type, std::span<const uint8_t> bytes) {
    switch (type.kind) {
    case TypeKind::boolean:
    case TypeKind::signed_integer:
    case TypeKind::unsigned_integer:
        return integer_text(integer_of(type, bytes));
    case TypeKind::real: {
        const uint64_t bits = from_little_endian(bytes, type.size);
        char text[64];
        std::to_chars_result r{};
        bool finite;
        if (type.size == 4) {
            const float f = std::bit_cast<float>(static_cast<uint32_t>(bits));
            finite = std::isfinite(f);
            r = std::to_chars(text, text + sizeof text, f);
        } else {
            const double d = std::bit_cast<double>(bits);
            finite = std::isfinite(d);
            r = std::to_chars(text, text + sizeof text, d);
        }
        if (!finite) {
            std::snprintf(text, sizeof text, "0x%0*llX", type.size * 2, static_cast<unsigned long long>(bits));
            return text;
        }
        return std::string(text, r.ptr);
    }
    case TypeKind::visible_string:
        return std::string(bytes.begin(), bytes.end());
    case TypeKind::unicode_string:
        return utf8_from_utf16(bytes);
    case TypeKind::octet_string:
    case TypeKind::domain: {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string out;
        out.reserve(bytes.size() * 2);
        for (uint8_t b : bytes) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }
    }
    return {};
}

std::optional<int> compare_values(const BasicType &type, std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (!type.numeric()) return std::nullopt;
    if (type.kind == TypeKind::real) {
        double x, y;
        if (type.size == 4) {
            x = std::bit_cast<float>(static_cast<uint32_t>(from_little_endian(a, 4)));
            y = std::bit_cast<float>(static_cast<uint32_t>(from_little_endian(b, 4)));
        } else {
            x = std::bit_cast<double>(from_little_endian(a, 8));
            y = std::bit_cast<double>(from_little_endian(b, 8));
        }
        if (std::isnan(x) || std::isnan(y)) return std::nullopt;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    const WideInteger x = integer_of(type, a), y = integer_of(type, b);
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    const int order = x.magnitude < y.magnitude ? -1 : x.magnitude > y.magnitude ? 1 : 0;
    return x.negative ? -order : order;
}

} // namespace eds

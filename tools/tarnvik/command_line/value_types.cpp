#include "command_line/value_types.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "canopen/little_endian.h"
#include "command_line/arguments.h"
#include "command_line/exit_status.h"
#include "eds/data_types.h"
#include "eds/numbers.h"

namespace cli {
namespace {

constexpr ValueType kTypes[] = {
    {TypeKind::Boolean, 1, "b", 0x01},          {TypeKind::Unsigned, 1, "u8", 0x05},
    {TypeKind::Unsigned, 2, "u16", 0x06},       {TypeKind::Unsigned, 3, "u24", 0x16},
    {TypeKind::Unsigned, 4, "u32", 0x07},       {TypeKind::Unsigned, 5, "u40", 0x18},
    {TypeKind::Unsigned, 6, "u48", 0x19},       {TypeKind::Unsigned, 7, "u56", 0x1A},
    {TypeKind::Unsigned, 8, "u64", 0x1B},       {TypeKind::Signed, 1, "i8", 0x02},
    {TypeKind::Signed, 2, "i16", 0x03},         {TypeKind::Signed, 3, "i24", 0x10},
    {TypeKind::Signed, 4, "i32", 0x04},         {TypeKind::Signed, 5, "i40", 0x12},
    {TypeKind::Signed, 6, "i48", 0x13},         {TypeKind::Signed, 7, "i56", 0x14},
    {TypeKind::Signed, 8, "i64", 0x15},         {TypeKind::Real, 4, "r32", 0x08},
    {TypeKind::Real, 8, "r64", 0x11},           {TypeKind::TimeOfDay, 6, "t", 0x0C},
    {TypeKind::TimeDifference, 6, "td", 0x0D},  {TypeKind::VisibleString, 0, "vs", 0x09},
    {TypeKind::OctetString, 0, "os", 0x0A},     {TypeKind::UnicodeString, 0, "us", 0x0B},
    {TypeKind::Domain, 0, "d", 0x0F},
};

constexpr uint32_t kMsPerDay = 86400000;
// CiA 301 counts the days of TIME_OF_DAY from 1984-01-01.
constexpr std::chrono::sys_days kTimeEpoch{std::chrono::year(1984) / std::chrono::January / 1};

std::vector<uint8_t> little_endian_bytes(uint64_t value, unsigned size) {
    std::vector<uint8_t> bytes(size);
    canopen::PutLe(bytes.data(), value, size);
    return bytes;
}

int64_t sign_extended(uint64_t value, unsigned size) {
    if (size >= 8) return static_cast<int64_t>(value);
    const uint64_t sign = uint64_t{1} << (8 * size - 1);
    return static_cast<int64_t>((value ^ sign) - sign);
}

template <typename Real> std::string shortest(Real value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

double real_of(const std::vector<uint8_t> &data) {
    if (data.size() == 4) {
        float value;
        std::memcpy(&value, data.data(), 4);
        return value;
    }
    double value;
    std::memcpy(&value, data.data(), 8);
    return value;
}

// The length of the UTF-8 sequence at data[i], or 0 when none starts there.
size_t utf8_sequence(const std::vector<uint8_t> &data, size_t i, size_t size) {
    const uint8_t lead = data[i];
    const size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || i + length > size) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((data[i + k] & 0xC0) != 0x80) return 0;
    return length;
}

// The text of a visible string: trailing NULs dropped (devices pad); other
// control bytes, and bytes that are not UTF-8 text, shown as \xNN, so that
// the line stays whole and readable (a UNICODE_STRING read as vs shows its
// NULs).
std::string visible_text(const std::vector<uint8_t> &data) {
    size_t size = data.size();
    while (size > 0 && data[size - 1] == 0) --size;
    std::string text;
    text.reserve(size);
    for (size_t i = 0; i < size;) {
        const uint8_t c = data[i];
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
            ++i;
        } else if (const size_t length = c >= 0x80 ? utf8_sequence(data, i, size) : 0) {
            text.append(reinterpret_cast<const char *>(data.data() + i), length);
            i += length;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
            ++i;
        }
    }
    return text;
}

std::string unicode_text(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> units(data);
    if (units.size() % 2) units.pop_back();
    while (units.size() >= 2 && units[units.size() - 1] == 0 && units[units.size() - 2] == 0) units.resize(units.size() - 2);
    return eds::format_value(*eds::basic_type(0x0B), units);
}

std::string range_text(unsigned size, bool is_signed) {
    if (!is_signed) {
        const uint64_t max = size >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * size)) - 1;
        return "0.." + std::to_string(max);
    }
    const uint64_t half = uint64_t{1} << (8 * size - 1);
    return "-" + std::to_string(half) + ".." + std::to_string(half - 1);
}

std::string integer_text(const eds::WideInteger &value) {
    return (value.negative ? "-" : "") + std::to_string(value.magnitude);
}

// Days and milliseconds of t and td: bytes 0..3 the milliseconds (28 bits
// used), bytes 4..5 the days.
std::vector<uint8_t> time_bytes(uint32_t ms, uint32_t days) {
    std::vector<uint8_t> bytes = little_endian_bytes(ms, 4);
    bytes.push_back(static_cast<uint8_t>(days));
    bytes.push_back(static_cast<uint8_t>(days >> 8));
    return bytes;
}

bool take_number(const char *&at, const char *end, unsigned digits, unsigned &value) {
    value = 0;
    for (unsigned i = 0; i < digits; ++i, ++at) {
        if (at == end || *at < '0' || *at > '9') return false;
        value = value * 10 + static_cast<unsigned>(*at - '0');
    }
    return true;
}

// 2024-05-01T12:30:00 with an optional fraction of up to three digits.
std::vector<uint8_t> parse_time_of_day(const std::string &text) {
    const std::string problem = "bad value for t '" + text + "': YYYY-MM-DDTHH:MM:SS[.mmm] from 1984-01-01 on";
    const char *at = text.data(), *end = text.data() + text.size();
    unsigned year, month, day, hour, minute, second, ms = 0;
    if (!take_number(at, end, 4, year) || at == end || *at++ != '-' || !take_number(at, end, 2, month) || at == end ||
        *at++ != '-' || !take_number(at, end, 2, day) || at == end || (*at != 'T' && *at != 't') ||
        !take_number(++at, end, 2, hour) || at == end || *at++ != ':' || !take_number(at, end, 2, minute) ||
        at == end || *at++ != ':' || !take_number(at, end, 2, second))
        UsageError(problem);
    if (at != end) {
        if (*at++ != '.' || at == end || end - at > 3) UsageError(problem);
        unsigned scale = 100;
        for (; at != end; ++at, scale /= 10) {
            if (*at < '0' || *at > '9') UsageError(problem);
            ms += static_cast<unsigned>(*at - '0') * scale;
        }
    }
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)), std::chrono::month(month),
                                           std::chrono::day(day)};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) UsageError(problem);
    const long days = (std::chrono::sys_days(date) - kTimeEpoch).count();
    if (days < 0 || days > 0xFFFF) UsageError("bad value for t '" + text + "': outside 1984-01-01 .. 2163-06-05");
    return time_bytes(((hour * 60 + minute) * 60 + second) * 1000 + ms, static_cast<uint32_t>(days));
}

std::string format_time_of_day(const std::vector<uint8_t> &data) {
    const uint32_t ms = static_cast<uint32_t>(LittleEndian(data.data(), 4)) & 0x0FFFFFFF;
    const uint32_t days = data[4] | (data[5] << 8);
    const std::chrono::year_month_day date{kTimeEpoch + std::chrono::days(days)};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    // Milliseconds beyond a day (not a time of day) show as they are.
    if (ms >= kMsPerDay) std::snprintf(text, sizeof text, "day %u + %u ms", days, ms);
    return text;
}

// Seconds with up to three decimals.
std::vector<uint8_t> parse_time_difference(const std::string &text) {
    const std::string problem = "bad value for td '" + text + "': seconds, e.g. 90 or 0.25 (up to three decimals)";
    uint64_t seconds = 0;
    const char *at = text.data(), *end = text.data() + text.size();
    const auto [after, error] = std::from_chars(at, end, seconds);
    if (error != std::errc() || after == at) UsageError(problem);
    at = after;
    unsigned ms = 0;
    if (at != end) {
        if (*at++ != '.' || at == end || end - at > 3) UsageError(problem);
        unsigned scale = 100;
        for (; at != end; ++at, scale /= 10) {
            if (*at < '0' || *at > '9') UsageError(problem);
            ms += static_cast<unsigned>(*at - '0') * scale;
        }
    }
    const uint64_t days = seconds / 86400;
    if (days > 0xFFFF) UsageError("bad value for td '" + text + "': at most 65535 days");
    return time_bytes(static_cast<uint32_t>(seconds % 86400 * 1000 + ms), static_cast<uint32_t>(days));
}

std::string format_time_difference(const std::vector<uint8_t> &data) {
    const uint32_t ms = static_cast<uint32_t>(LittleEndian(data.data(), 4)) & 0x0FFFFFFF;
    const uint64_t days = data[4] | (data[5] << 8);
    const uint64_t total_ms = days * kMsPerDay + ms;
    std::string text = std::to_string(total_ms / 1000);
    if (total_ms % 1000) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(total_ms % 1000));
        std::string digits = fraction;
        while (digits.back() == '0') digits.pop_back();
        text += digits;
    }
    return text;
}

} // namespace

std::optional<ValueType> FindType(const std::string &token) {
    for (const ValueType &type : kTypes)
        if (token == type.token) return type;
    return std::nullopt;
}

std::optional<ValueType> TypeOfCode(uint16_t code) {
    for (const ValueType &type : kTypes)
        if (type.code == code) return type;
    return std::nullopt;
}

std::string TypeTokenList() {
    std::string list;
    for (const ValueType &type : kTypes) list += (list.empty() ? "" : ", ") + std::string(type.token);
    return list;
}

ValueType ParseType(const std::string &token) {
    if (auto type = FindType(token)) return *type;
    UsageError("bad type '" + token + "': one of " + TypeTokenList());
}

std::vector<uint8_t> ParseInteger(const std::string &text, unsigned size, bool is_signed, const std::string &name,
                                  uint8_t node) {
    std::string problem;
    const auto expression = eds::parse_integer(text, true, problem);
    if (!expression) UsageError("bad value for " + name + " '" + text + "': not a number (" + problem + ")");
    if (expression->uses_node_id() && node == 0)
        UsageError("bad value for " + name + " '" + text + "': $NODEID needs a node");
    const auto value = expression->at(node);
    if (!value) UsageError("bad value for " + name + " '" + text + "': larger than 64 bits");
    const uint64_t unsigned_max = size >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * size)) - 1;
    const uint64_t half = uint64_t{1} << (8 * size - 1);
    bool fits;
    if (!is_signed) fits = !value->negative && value->magnitude <= unsigned_max;
    else if (value->negative) fits = value->magnitude <= half;
    else fits = value->magnitude <= half - 1 || (expression->has_pattern_literal && value->magnitude <= unsigned_max);
    if (!fits) {
        const std::string number = integer_text(*value);
        UsageError((number == text ? number : "'" + text + "' is " + number + ",") + " " +
                   (number == text ? "is " : "") + "outside " + range_text(size, is_signed) + " for " + name);
    }
    const uint64_t bits = value->negative ? ~value->magnitude + 1 : value->magnitude;
    return little_endian_bytes(bits, size);
}

std::optional<std::vector<uint8_t>> ParseHex(const std::string &text) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '.' || c == ':') {
            if (high >= 0) return std::nullopt;  // separators only between pairs
            continue;
        }
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return bytes;
}

std::string HexString(const uint8_t *data, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

std::vector<uint8_t> ParseValue(const ValueType &type, const std::string &text, uint8_t node, const std::string &name) {
    const std::string shown = name.empty() ? std::string(type.token) : name;
    const std::string what = "value for " + shown;
    switch (type.kind) {
    case TypeKind::Boolean: {
        if (text == "true") return {1};
        if (text == "false") return {0};
        std::string problem;
        const auto expression = eds::parse_integer(text, true, problem);
        const auto value = expression && (!expression->uses_node_id() || node) ? expression->at(node) : std::nullopt;
        if (value && !value->negative && value->magnitude <= 1) return {static_cast<uint8_t>(value->magnitude)};
        UsageError("bad " + what + " '" + text + "': 0, 1, true or false");
    }
    case TypeKind::Unsigned:
    case TypeKind::Signed: return ParseInteger(text, type.size, type.kind == TypeKind::Signed, shown, node);
    case TypeKind::Real: {
        double value = 0;
        const char *first = text.data(), *last = text.data() + text.size();
        if (first != last && *first == '+') ++first;
        const auto [end, error] = std::from_chars(first, last, value);
        if (text.empty() || error != std::errc() || end != last) UsageError("bad " + what + " '" + text + "': not a number");
        std::vector<uint8_t> bytes(type.size);
        if (type.size == 4) {
            if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
                UsageError("bad " + what + " '" + text + "': too large for " + shown);
            const float single = static_cast<float>(value);
            std::memcpy(bytes.data(), &single, 4);
        } else {
            std::memcpy(bytes.data(), &value, 8);
        }
        return bytes;
    }
    case TypeKind::TimeOfDay: return parse_time_of_day(text);
    case TypeKind::TimeDifference: return parse_time_difference(text);
    case TypeKind::VisibleString: return std::vector<uint8_t>(text.begin(), text.end());
    case TypeKind::UnicodeString: {
        std::string problem;
        if (auto bytes = eds::encode_value(*eds::basic_type(0x0B), text, node, problem)) return *bytes;
        UsageError("bad " + what + " '" + text + "': " + problem);
    }
    case TypeKind::OctetString:
    case TypeKind::Domain:
        if (auto bytes = ParseHex(text)) return *bytes;
        UsageError("bad " + what + " '" + text + "': hex pairs expected (or @FILE)");
    }
    UsageError("bad " + what);
}

bool SizeFits(const ValueType &type, size_t size) { return type.size == 0 || size == type.size; }

uint64_t LittleEndian(const uint8_t *data, size_t size) { return canopen::ReadLe(data, size); }

std::string FormatValue(const std::optional<ValueType> &type, const std::vector<uint8_t> &data) {
    if (!type) {
        const size_t size = data.size();
        if (size == 1 || size == 2 || size == 4 || size == 8) {
            char text[32];
            std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(size * 2),
                          static_cast<unsigned long long>(LittleEndian(data.data(), size)));
            return text;
        }
        return HexString(data);
    }
    switch (type->kind) {
    case TypeKind::Boolean: return data[0] ? "true" : "false";
    case TypeKind::Unsigned: return std::to_string(LittleEndian(data.data(), data.size()));
    case TypeKind::Signed: return std::to_string(sign_extended(LittleEndian(data.data(), data.size()), type->size));
    case TypeKind::Real:
        return type->size == 4 ? shortest(static_cast<float>(real_of(data))) : shortest(real_of(data));
    case TypeKind::TimeOfDay: return format_time_of_day(data);
    case TypeKind::TimeDifference: return format_time_difference(data);
    case TypeKind::VisibleString: return visible_text(data);
    case TypeKind::UnicodeString: return unicode_text(data);
    case TypeKind::OctetString:
    case TypeKind::Domain: return HexString(data);
    }
    return HexString(data);
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string JsonValue(const std::optional<ValueType> &type, const std::vector<uint8_t> &data) {
    if (!type) return JsonString(FormatValue(type, data));
    switch (type->kind) {
    case TypeKind::Boolean:
    case TypeKind::Unsigned:
    case TypeKind::Signed: return FormatValue(type, data);
    case TypeKind::Real: {
        const std::string text = FormatValue(type, data);
        return text == "nan" || text == "inf" || text == "-inf" ? JsonString(text) : text;
    }
    default: return JsonString(FormatValue(type, data));
    }
}

} // namespace cli

#include "command_line/value_types.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "canopen/little_endian.h"
#include "command_line/arguments.h"
#include "command_line/exit_status.h"

namespace cli {
namespace {

constexpr ValueType kTypes[] = {
    {TypeKind::Boolean, 1, "b"},      {TypeKind::Unsigned, 1, "u8"},   {TypeKind::Unsigned, 2, "u16"},
    {TypeKind::Unsigned, 4, "u32"},   {TypeKind::Unsigned, 8, "u64"},  {TypeKind::Signed, 1, "i8"},
    {TypeKind::Signed, 2, "i16"},     {TypeKind::Signed, 4, "i32"},    {TypeKind::Signed, 8, "i64"},
    {TypeKind::Real, 4, "r32"},       {TypeKind::Real, 8, "r64"},      {TypeKind::VisibleString, 0, "vs"},
    {TypeKind::OctetString, 0, "os"}, {TypeKind::Domain, 0, "d"},
};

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

std::string visible_text(const std::vector<uint8_t> &data) {
    size_t size = data.size();
    while (size > 0 && data[size - 1] == 0) --size;
    return std::string(reinterpret_cast<const char *>(data.data()), size);
}

} // namespace

std::optional<ValueType> FindType(const std::string &token) {
    for (const ValueType &type : kTypes)
        if (token == type.token) return type;
    return std::nullopt;
}

ValueType ParseType(const std::string &token) {
    if (auto type = FindType(token)) return *type;
    UsageError("bad type '" + token + "': one of b, u8, u16, u32, u64, i8, i16, i32, i64, r32, r64, vs, os, d");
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

std::vector<uint8_t> ParseValue(const ValueType &type, const std::string &text) {
    const std::string what = std::string("value for ") + type.token;
    switch (type.kind) {
    case TypeKind::Boolean:
        if (text == "1" || text == "true") return {1};
        if (text == "0" || text == "false") return {0};
        UsageError("bad " + what + " '" + text + "': 0, 1, true or false");
    case TypeKind::Unsigned: {
        const uint64_t max = type.size >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * type.size)) - 1;
        return little_endian_bytes(ParseUnsigned(text, max, what), type.size);
    }
    case TypeKind::Signed: {
        const int64_t max = type.size >= 8 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (8 * type.size - 1)) - 1;
        const int64_t min = -max - 1;
        return little_endian_bytes(static_cast<uint64_t>(ParseSigned(text, min, max, what)), type.size);
    }
    case TypeKind::Real: {
        double value = 0;
        const char *first = text.data(), *last = text.data() + text.size();
        if (first != last && *first == '+') ++first;
        const auto [end, error] = std::from_chars(first, last, value);
        if (text.empty() || error != std::errc() || end != last) UsageError("bad " + what + " '" + text + "': not a number");
        std::vector<uint8_t> bytes(type.size);
        if (type.size == 4) {
            if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
                UsageError("bad " + what + " '" + text + "': too large for r32");
            const float single = static_cast<float>(value);
            std::memcpy(bytes.data(), &single, 4);
        } else {
            std::memcpy(bytes.data(), &value, 8);
        }
        return bytes;
    }
    case TypeKind::VisibleString: return std::vector<uint8_t>(text.begin(), text.end());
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
    case TypeKind::VisibleString: return visible_text(data);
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

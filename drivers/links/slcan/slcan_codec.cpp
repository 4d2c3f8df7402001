#include "drivers/links/slcan/slcan_codec.h"

#include "canopen/frame.h"

#include <array>

namespace zandrel::slcan {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kStandardIdDigits = 3;
constexpr std::size_t kExtendedIdDigits = 8;
constexpr std::size_t kTimeStampDigits = 4;
using canopen::kMaxExtendedId;
using canopen::kMaxStandardId;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool read_hex(std::string_view digits, uint32_t &value) {
    value = 0;
    for (char c : digits) {
        const int v = hex_value(c);
        if (v < 0) return false;
        value = value << 4 | static_cast<uint32_t>(v);
    }
    return true;
}

char *put_hex(char *out, uint32_t value, std::size_t digits) {
    for (std::size_t i = digits; i > 0; --i) {
        out[i - 1] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return out + digits;
}

} // namespace

std::optional<std::string_view> bit_rate_command(uint8_t baud_index) {
    // Index 4 (125 kbit/s) skips S3, which is 100 kbit/s.
    static constexpr std::array<std::string_view, 8> kCommands = {"S0\r", "S1\r", "S2\r", "S4\r",
                                                                  "S5\r", "S6\r", "S7\r", "S8\r"};
    if (baud_index < 1 || baud_index > kCommands.size()) return std::nullopt;
    return kCommands[baud_index - 1];
}

std::size_t encode(const DOV_Msg &msg, char *out) {
    const bool extended = msg.Format == 1;
    const bool remote = msg.Rtr != 0;
    char *at = out;
    *at++ = remote ? (extended ? 'R' : 'r') : (extended ? 'T' : 't');
    at = put_hex(at, msg.CobId, extended ? kExtendedIdDigits : kStandardIdDigits);
    *at++ = static_cast<char>('0' + msg.Dlc);
    if (!remote) {
        for (uint8_t i = 0; i < msg.Dlc; ++i) at = put_hex(at, msg.Data[i], 2);
    }
    *at++ = '\r';
    return static_cast<std::size_t>(at - out);
}

std::optional<DOV_Msg> decode(std::string_view line) {
    if (line.empty()) return std::nullopt;
    const char kind = line[0];
    const bool extended = kind == 'T' || kind == 'R';
    const bool remote = kind == 'r' || kind == 'R';
    if (!extended && !remote && kind != 't') return std::nullopt;
    const std::size_t id_digits = extended ? kExtendedIdDigits : kStandardIdDigits;
    if (line.size() < 1 + id_digits + 1) return std::nullopt;

    DOV_Msg msg{};
    uint32_t id = 0;
    if (!read_hex(line.substr(1, id_digits), id) || id > (extended ? kMaxExtendedId : kMaxStandardId))
        return std::nullopt;
    const char dlc = line[1 + id_digits];
    if (dlc < '0' || dlc > '8') return std::nullopt;
    msg.Format = extended ? 1 : 0;
    msg.CobId = id;
    msg.Rtr = remote ? 1 : 0;
    msg.Dlc = static_cast<uint8_t>(dlc - '0');

    std::string_view rest = line.substr(2 + id_digits);
    const std::size_t data_digits = remote ? 0 : 2u * msg.Dlc;
    if (rest.size() != data_digits && rest.size() != data_digits + kTimeStampDigits) return std::nullopt;
    for (std::size_t i = 0; i < data_digits / 2; ++i) {
        uint32_t byte = 0;
        if (!read_hex(rest.substr(2 * i, 2), byte)) return std::nullopt;
        msg.Data[i] = static_cast<uint8_t>(byte);
    }
    uint32_t time_stamp = 0;
    if (!read_hex(rest.substr(data_digits), time_stamp)) return std::nullopt;
    return msg;
}

} // namespace zandrel::slcan

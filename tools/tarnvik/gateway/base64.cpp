#include "gateway/base64.h"

namespace cli::gateway {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string Base64Encode(const std::vector<uint8_t> &data) {
    std::string text;
    text.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        const uint32_t chunk = (uint32_t{data[i]} << 16) | (i + 1 < data.size() ? uint32_t{data[i + 1]} << 8 : 0) |
                               (i + 2 < data.size() ? uint32_t{data[i + 2]} : 0);
        text += kAlphabet[chunk >> 18];
        text += kAlphabet[(chunk >> 12) & 0x3F];
        text += i + 1 < data.size() ? kAlphabet[(chunk >> 6) & 0x3F] : '=';
        text += i + 2 < data.size() ? kAlphabet[chunk & 0x3F] : '=';
    }
    return text;
}

std::optional<std::vector<uint8_t>> Base64Decode(const std::string &text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> data;
    data.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int digits[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                ++padding;
                digits[k] = 0;
                continue;
            }
            if (padding) return std::nullopt;  // a digit after '='
            digits[k] = value_of(c);
            if (digits[k] < 0) return std::nullopt;
        }
        const uint32_t chunk = (uint32_t(digits[0]) << 18) | (uint32_t(digits[1]) << 12) | (uint32_t(digits[2]) << 6) |
                               uint32_t(digits[3]);
        data.push_back(static_cast<uint8_t>(chunk >> 16));
        if (padding < 2) data.push_back(static_cast<uint8_t>(chunk >> 8));
        if (padding < 1) data.push_back(static_cast<uint8_t>(chunk));
    }
    return data;
}

} // namespace cli::gateway

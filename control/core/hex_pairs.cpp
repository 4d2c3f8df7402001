#include "control/core/hex_pairs.h"

#include <algorithm>

namespace quelvar {
namespace {

// The characters isspace() accepts in the "C" locale.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::uint8_t hex_pair(std::string_view text, std::size_t position) {
    char pair[2] = {'\0', '\0'};
    if (position < text.size()) {
        pair[0] = text[position];
        // A zero character ends the string: the second position is past it.
        if (pair[0] != '\0' && position + 1 < text.size()) pair[1] = text[position + 1];
    }
    std::size_t i = 0;
    while (i < 2 && is_space(pair[i])) ++i;
    bool negative = false;
    if (i < 2 && (pair[i] == '+' || pair[i] == '-')) {
        negative = pair[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    for (; i < 2 && hex_digit(pair[i]) >= 0; ++i) value = value * 16 + static_cast<std::uint32_t>(hex_digit(pair[i]));
    if (negative) value = 0u - value;
    return static_cast<std::uint8_t>(value & 0xFF);
}

std::array<std::uint8_t, kSdoDownloadBufferBytes> sdo_download_data(std::string_view text, std::size_t pair_count) {
    std::array<std::uint8_t, kSdoDownloadBufferBytes> data{};
    const std::size_t copied = std::min(text.size(), kSdoDownloadBufferBytes - 1);
    std::copy_n(text.begin(), copied, data.begin());
    pair_count = std::min(pair_count, data.size());
    for (std::size_t i = 0; i < pair_count; ++i) data[i] = hex_pair(text, 2 * i);
    return data;
}

std::array<std::uint8_t, kBlockBufferBytes> block_download_data(std::string_view text) {
    std::array<std::uint8_t, kBlockBufferBytes> data{};
    const std::size_t count = std::min((text.size() + 1) / 2, kBlockDataBytes);
    for (std::size_t i = 0; i < count; ++i) data[i] = hex_pair(text, 2 * i);
    return data;
}

std::array<std::uint8_t, 8> pdo_hex_data(std::string_view text, std::size_t count) {
    std::array<std::uint8_t, 8> data{};
    count = std::min(count, data.size());
    for (std::size_t i = 0; i < count; ++i) data[i] = hex_pair(text, 2 * i);
    return data;
}

} // namespace quelvar

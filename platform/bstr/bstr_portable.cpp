// Automation strings without oleaut32: the same layout, allocated here.
#include "platform/bstr/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform {
namespace {
constexpr std::size_t kPrefixBytes = sizeof(uint32_t);
// The byte length must fit its 32-bit prefix.
constexpr uint32_t kMaxUnits = (std::numeric_limits<uint32_t>::max() - kPrefixBytes - sizeof(OleChar)) / sizeof(OleChar);

unsigned char *block_of(Bstr text) { return reinterpret_cast<unsigned char *>(text) - kPrefixBytes; }
} // namespace

Bstr sys_alloc_string_len(const OleChar *text, uint32_t length) {
    if (length > kMaxUnits) return nullptr;
    const std::size_t text_bytes = std::size_t{length} * sizeof(OleChar);
    auto *block = static_cast<unsigned char *>(std::malloc(kPrefixBytes + text_bytes + sizeof(OleChar)));
    if (block == nullptr) return nullptr;
    const auto byte_length = static_cast<uint32_t>(text_bytes);
    std::memcpy(block, &byte_length, kPrefixBytes);
    auto *units = reinterpret_cast<OleChar *>(block + kPrefixBytes);
    if (text != nullptr && length > 0) {
        std::memcpy(units, text, text_bytes);
    } else {
        std::memset(units, 0, text_bytes);
    }
    units[length] = 0;
    return units;
}

Bstr sys_alloc_string(const OleChar *text) {
    if (text == nullptr) return nullptr;
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    if (length > kMaxUnits) return nullptr;
    return sys_alloc_string_len(text, static_cast<uint32_t>(length));
}

void sys_free_string(Bstr text) {
    if (text != nullptr) std::free(block_of(text));
}

uint32_t sys_string_byte_len(Bstr text) {
    if (text == nullptr) return 0;
    uint32_t byte_length = 0;
    std::memcpy(&byte_length, block_of(text), kPrefixBytes);
    return byte_length;
}

uint32_t sys_string_len(Bstr text) { return sys_string_byte_len(text) / sizeof(OleChar); }

Bstr bstr_from_ansi(std::string_view text) {
    if (text.size() > kMaxUnits) return nullptr;
    Bstr result = sys_alloc_string_len(nullptr, static_cast<uint32_t>(text.size()));
    if (result == nullptr) return nullptr;
    for (std::size_t i = 0; i < text.size(); ++i) result[i] = static_cast<unsigned char>(text[i]);
    return result;
}

std::string ansi_from_bstr(Bstr text) {
    const uint32_t length = sys_string_len(text);
    std::string result(length, '\0');
    for (uint32_t i = 0; i < length; ++i) {
        const OleChar unit = text[i];
        result[i] = unit <= 0xFF ? static_cast<char>(static_cast<unsigned char>(unit)) : '?';
    }
    return result;
}

} // namespace platform

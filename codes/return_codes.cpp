#include "codes/return_codes.h"

#include <algorithm>

namespace codes {
namespace {
#define TARNVIK_CODE_ROW(name, text) {name, #name, text},
constexpr CodeEntry kReturnCodes[] = {TARNVIK_RETURN_CODES(TARNVIK_CODE_ROW)};
constexpr CodeEntry kDeviceControlCodes[] = {TARNVIK_DEVICE_CONTROL_CODES(TARNVIK_CODE_ROW)};
#undef TARNVIK_CODE_ROW
} // namespace

std::span<const CodeEntry> ReturnCodes() { return kReturnCodes; }

std::span<const CodeEntry> DeviceControlCodes() { return kDeviceControlCodes; }

const CodeEntry *FindReturnCode(uint16_t code) {
    const auto found = std::find_if(std::begin(kReturnCodes), std::end(kReturnCodes),
                                    [code](const CodeEntry &entry) { return entry.value == code; });
    return found == std::end(kReturnCodes) ? nullptr : found;
}

const char *CodeText(uint16_t code) {
    const CodeEntry *entry = FindReturnCode(code);
    return entry ? entry->text : kDriverCodeText;
}

} // namespace codes

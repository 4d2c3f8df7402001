#include "canopen/emergency.h"

namespace canopen {
namespace {
struct CodeClass {
    uint16_t code;
    uint16_t mask;  // the bits of `code` that must match
    const char *text;
};
constexpr CodeClass kClasses[] = {
#define CANOPEN_CLASS_ROW(code, mask, text) {code, mask, text},
    CANOPEN_EMERGENCY_CLASSES(CANOPEN_CLASS_ROW)
#undef CANOPEN_CLASS_ROW
};
constexpr const char *kRegisterBits[8] = {
#define CANOPEN_BIT_ROW(bit, name, text) text,
    CANOPEN_ERROR_REGISTER_BITS(CANOPEN_BIT_ROW)
#undef CANOPEN_BIT_ROW
};
} // namespace

std::string ErrorCodeText(uint16_t code) {
    for (const CodeClass &entry : kClasses)
        if ((code & entry.mask) == entry.code) return entry.text;
    return "unknown error code";
}

std::string ErrorRegisterText(uint8_t reg) {
    std::string text;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (!(reg & (1u << bit))) continue;
        if (!text.empty()) text += ", ";
        text += kRegisterBits[bit];
    }
    return text.empty() ? "none" : text;
}

} // namespace canopen

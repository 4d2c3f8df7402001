#include "canopen/emergency_texts.h"

namespace texts {
namespace {
struct CodeRange {
    uint16_t code;
    uint16_t mask;  // the bits of `code` that must match
    const char *text;
};
// Most specific first.
constexpr CodeRange kCodes[] = {
    {0x0000, 0xFF00, "error reset or no error"},
    {0x8110, 0xFFFF, "communication: CAN overrun (objects lost)"},
    {0x8120, 0xFFFF, "communication: CAN in error passive mode"},
    {0x8130, 0xFFFF, "communication: life guard error or heartbeat error"},
    {0x8140, 0xFFFF, "communication: recovered from bus off"},
    {0x8150, 0xFFFF, "communication: CAN-ID collision"},
    {0x8210, 0xFFFF, "protocol error: PDO not processed due to length error"},
    {0x8220, 0xFFFF, "protocol error: PDO length exceeded"},
    {0x2100, 0xFF00, "current, device input side"},
    {0x2200, 0xFF00, "current inside the device"},
    {0x2300, 0xFF00, "current, device output side"},
    {0x3100, 0xFF00, "mains voltage"},
    {0x3200, 0xFF00, "voltage inside the device"},
    {0x3300, 0xFF00, "output voltage"},
    {0x4100, 0xFF00, "ambient temperature"},
    {0x4200, 0xFF00, "device temperature"},
    {0x6100, 0xFF00, "internal software"},
    {0x6200, 0xFF00, "user software"},
    {0x6300, 0xFF00, "data set"},
    {0x8100, 0xFF00, "communication"},
    {0x8200, 0xFF00, "protocol error"},
    {0x1000, 0xF000, "generic error"},
    {0x2000, 0xF000, "current"},
    {0x3000, 0xF000, "voltage"},
    {0x4000, 0xF000, "temperature"},
    {0x5000, 0xF000, "device hardware"},
    {0x6000, 0xF000, "device software"},
    {0x7000, 0xF000, "additional modules"},
    {0x8000, 0xF000, "monitoring"},
    {0x9000, 0xF000, "external error"},
    {0xF000, 0xFF00, "additional functions"},
    {0xFF00, 0xFF00, "device specific"},
};
constexpr const char *kRegisterBits[8] = {"generic", "current", "voltage", "temperature",
                                          "communication", "device profile specific", "reserved",
                                          "manufacturer specific"};
} // namespace

std::string ErrorCodeText(uint16_t code) {
    for (const CodeRange &range : kCodes)
        if ((code & range.mask) == range.code) return range.text;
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

} // namespace texts

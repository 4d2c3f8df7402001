// CiA 301 emergency messages: the classes of emergency error codes and the
// bits of the error register, with their texts. The Python package's tables
// are generated from these lists.
#pragma once

#include <cstdint>
#include <string>

// X(code, mask, "text"): a code belongs to the first class whose bits under
// `mask` it matches, so the most specific come first.
#define CANOPEN_EMERGENCY_CLASSES(X)                                                                                   \
    X(0x0000, 0xFF00, "error reset or no error")                                                                       \
    X(0x8110, 0xFFFF, "communication: CAN overrun (objects lost)")                                                     \
    X(0x8120, 0xFFFF, "communication: CAN in error passive mode")                                                      \
    X(0x8130, 0xFFFF, "communication: life guard error or heartbeat error")                                            \
    X(0x8140, 0xFFFF, "communication: recovered from bus off")                                                         \
    X(0x8150, 0xFFFF, "communication: CAN-ID collision")                                                               \
    X(0x8210, 0xFFFF, "protocol error: PDO not processed due to length error")                                         \
    X(0x8220, 0xFFFF, "protocol error: PDO length exceeded")                                                           \
    X(0x2100, 0xFF00, "current, device input side")                                                                    \
    X(0x2200, 0xFF00, "current inside the device")                                                                     \
    X(0x2300, 0xFF00, "current, device output side")                                                                   \
    X(0x3100, 0xFF00, "mains voltage")                                                                                 \
    X(0x3200, 0xFF00, "voltage inside the device")                                                                     \
    X(0x3300, 0xFF00, "output voltage")                                                                                \
    X(0x4100, 0xFF00, "ambient temperature")                                                                           \
    X(0x4200, 0xFF00, "device temperature")                                                                            \
    X(0x6100, 0xFF00, "internal software")                                                                             \
    X(0x6200, 0xFF00, "user software")                                                                                 \
    X(0x6300, 0xFF00, "data set")                                                                                      \
    X(0x8100, 0xFF00, "communication")                                                                                 \
    X(0x8200, 0xFF00, "protocol error")                                                                                \
    X(0x1000, 0xF000, "generic error")                                                                                 \
    X(0x2000, 0xF000, "current")                                                                                       \
    X(0x3000, 0xF000, "voltage")                                                                                       \
    X(0x4000, 0xF000, "temperature")                                                                                   \
    X(0x5000, 0xF000, "device hardware")                                                                               \
    X(0x6000, 0xF000, "device software")                                                                               \
    X(0x7000, 0xF000, "additional modules")                                                                            \
    X(0x8000, 0xF000, "monitoring")                                                                                    \
    X(0x9000, 0xF000, "external error")                                                                                \
    X(0xF000, 0xFF00, "additional functions")                                                                          \
    X(0xFF00, 0xFF00, "device specific")

// X(bit, Name, "text"): the bits of the error register (object 0x1001).
#define CANOPEN_ERROR_REGISTER_BITS(X)                                                                                 \
    X(0, Generic, "generic")                                                                                           \
    X(1, Current, "current")                                                                                           \
    X(2, Voltage, "voltage")                                                                                           \
    X(3, Temperature, "temperature")                                                                                   \
    X(4, Communication, "communication")                                                                               \
    X(5, DeviceProfile, "device profile specific")                                                                     \
    X(6, Reserved, "reserved")                                                                                         \
    X(7, Manufacturer, "manufacturer specific")

namespace canopen::emergency {

// The codes the master and the simulated devices raise.
inline constexpr uint16_t kLifeGuardError = 0x8130;  // life guard or heartbeat error
inline constexpr uint16_t kCanOverrun = 0x8110;
inline constexpr uint16_t kPdoLengthError = 0x8210;

#define CANOPEN_REGISTER_BIT(bit, name, text) inline constexpr uint8_t kRegister##name = 1u << bit;
CANOPEN_ERROR_REGISTER_BITS(CANOPEN_REGISTER_BIT)
#undef CANOPEN_REGISTER_BIT

} // namespace canopen::emergency

namespace canopen {

// The class of an emergency error code ("communication: life guard error"),
// or "unknown error code".
std::string ErrorCodeText(uint16_t code);

// The set bits of an error register ("generic, communication"), or "none".
std::string ErrorRegisterText(uint8_t reg);

} // namespace canopen

// CiA 301 SDO abort codes: one list of value, name and text, and what is made
// of it. The Python package's table is generated from this list.
#pragma once

#include <cstdint>

// X(value, Name, "text")
#define CANOPEN_SDO_ABORT_CODES(X)                                                                                     \
    X(0x05030000, ToggleNotAlternated, "Toggle bit not alternated")                                                    \
    X(0x05040000, TimedOut, "SDO protocol timed out")                                                                  \
    X(0x05040001, UnknownCommand, "Client/server command specifier not valid or unknown")                              \
    X(0x05040002, InvalidBlockSize, "Invalid block size")                                                              \
    X(0x05040003, InvalidSequence, "Invalid sequence number")                                                          \
    X(0x05040004, CrcError, "CRC error")                                                                               \
    X(0x05040005, OutOfMemory, "Out of memory")                                                                        \
    X(0x06010000, UnsupportedAccess, "Unsupported access to an object")                                                \
    X(0x06010001, ReadOfWriteOnly, "Attempt to read a write only object")                                              \
    X(0x06010002, WriteOfReadOnly, "Attempt to write a read only object")                                              \
    X(0x06020000, NoObject, "Object does not exist in the object dictionary")                                          \
    X(0x06040041, NotMappable, "Object cannot be mapped to the PDO")                                                   \
    X(0x06040042, PdoLengthExceeded, "The number and length of the objects to be mapped would exceed PDO length")      \
    X(0x06040043, ParameterIncompatible, "General parameter incompatibility reason")                                   \
    X(0x06040047, InternalIncompatibility, "General internal incompatibility in the device")                           \
    X(0x06060000, HardwareError, "Access failed due to a hardware error")                                              \
    X(0x06070010, LengthMismatch, "Data type does not match, length of service parameter does not match")             \
    X(0x06070012, LengthTooHigh, "Data type does not match, length of service parameter too high")                     \
    X(0x06070013, LengthTooLow, "Data type does not match, length of service parameter too low")                       \
    X(0x06090011, NoSubIndex, "Sub-index does not exist")                                                              \
    X(0x06090030, InvalidValue, "Invalid value for parameter")                                                         \
    X(0x06090031, ValueTooHigh, "Value of parameter written too high")                                                 \
    X(0x06090032, ValueTooLow, "Value of parameter written too low")                                                   \
    X(0x06090036, MaximumBelowMinimum, "Maximum value is less than minimum value")                                     \
    X(0x060A0023, NoSdoConnection, "Resource not available: SDO connection")                                           \
    X(0x08000000, GeneralError, "General error")                                                                       \
    X(0x08000020, CannotStore, "Data cannot be transferred or stored to the application")                              \
    X(0x08000021, CannotStoreLocalControl,                                                                             \
      "Data cannot be transferred or stored to the application because of local control")                              \
    X(0x08000022, CannotStoreDeviceState,                                                                              \
      "Data cannot be transferred or stored to the application because of the present device state")                   \
    X(0x08000023, NoObjectDictionary, "Object dictionary dynamic generation fails or no object dictionary is present") \
    X(0x08000024, NoData, "No data available")

namespace canopen::abort {

#define CANOPEN_ABORT_CONSTANT(value, name, text) inline constexpr uint32_t k##name = value;
CANOPEN_SDO_ABORT_CODES(CANOPEN_ABORT_CONSTANT)
#undef CANOPEN_ABORT_CONSTANT

} // namespace canopen::abort

namespace canopen {

// The meaning of a CiA 301 SDO abort code, or "unknown abort code".
const char *AbortText(uint32_t code);

} // namespace canopen

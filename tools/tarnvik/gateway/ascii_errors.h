// The internal error codes of CiA 309-3 ASCII answers ("[7] ERROR: 101"),
// beside the SDO abort codes that answers carry as "0x06020000".
#pragma once

#include <cstdint>

namespace cli::gateway {

enum class AsciiError : uint16_t {
    RequestNotSupported = 100,
    Syntax = 101,
    InternalState = 102,       // request not processed due to internal state
    TimeOut = 103,
    NoDefaultNet = 104,
    NoDefaultNode = 105,
    UnsupportedNet = 106,
    UnsupportedNode = 107,
    LostGuarding = 200,
    LostConnection = 201,
    HeartbeatStarted = 202,
    HeartbeatLost = 203,
    WrongNmtState = 204,
    BootUp = 205,
    ErrorPassive = 300,
    BusOff = 301,
    CanBufferOverflow = 303,
    CanInit = 304,
    CanActive = 305,
    PdoAlreadyUsed = 400,
    PdoLengthExceeded = 401,
    OutOfMemory = 600,
};

// "Syntax error", the standard's words for the code.
const char *AsciiErrorText(AsciiError error);

} // namespace cli::gateway

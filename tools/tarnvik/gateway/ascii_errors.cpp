#include "gateway/ascii_errors.h"

namespace cli::gateway {

const char *AsciiErrorText(AsciiError error) {
    switch (error) {
    case AsciiError::RequestNotSupported: return "Request not supported";
    case AsciiError::Syntax: return "Syntax error";
    case AsciiError::InternalState: return "Request not processed due to internal state";
    case AsciiError::TimeOut: return "Time-out";
    case AsciiError::NoDefaultNet: return "No default net set";
    case AsciiError::NoDefaultNode: return "No default node set";
    case AsciiError::UnsupportedNet: return "Unsupported net";
    case AsciiError::UnsupportedNode: return "Unsupported node";
    case AsciiError::LostGuarding: return "Lost guarding message";
    case AsciiError::LostConnection: return "Lost connection";
    case AsciiError::HeartbeatStarted: return "Heartbeat started";
    case AsciiError::HeartbeatLost: return "Heartbeat lost";
    case AsciiError::WrongNmtState: return "Wrong NMT state";
    case AsciiError::BootUp: return "Boot-up";
    case AsciiError::ErrorPassive: return "Error passive";
    case AsciiError::BusOff: return "Bus off";
    case AsciiError::CanBufferOverflow: return "CAN buffer overflow";
    case AsciiError::CanInit: return "CAN init";
    case AsciiError::CanActive: return "CAN active (at init or start-up)";
    case AsciiError::PdoAlreadyUsed: return "PDO already used";
    case AsciiError::PdoLengthExceeded: return "PDO length exceeded";
    case AsciiError::OutOfMemory: return "Running out of memory";
    }
    return "-";
}

} // namespace cli::gateway

// CiA 301 NMT: the states a node reports and the module control commands,
// with the names the tools show. The Python package's tables are generated
// from these lists.
#pragma once

#include <cstdint>

// X(value, Name, "name"): states as a node reports them (boot-up, guarding
// reply without its toggle bit, heartbeat).
#define CANOPEN_NMT_STATES(X)                                                                                          \
    X(0x00, BootUp, "boot-up")                                                                                         \
    X(0x04, Stopped, "stopped")                                                                                        \
    X(0x05, Operational, "operational")                                                                                \
    X(0x7F, PreOperational, "pre-operational")

// X(value, Name, "name"): command specifiers of NMT module control (COB-ID 0,
// D0 the command, D1 the node id or 0 for all).
#define CANOPEN_NMT_COMMANDS(X)                                                                                        \
    X(0x01, Start, "start")                                                                                            \
    X(0x02, Stop, "stop")                                                                                              \
    X(0x80, EnterPreOperational, "preop")                                                                              \
    X(0x81, ResetNode, "reset")                                                                                        \
    X(0x82, ResetCommunication, "reset-comm")

namespace canopen::nmt {

#define CANOPEN_NMT_CONSTANT(value, name, text) inline constexpr uint8_t k##name = value;
namespace state {
CANOPEN_NMT_STATES(CANOPEN_NMT_CONSTANT)
}
namespace command {
CANOPEN_NMT_COMMANDS(CANOPEN_NMT_CONSTANT)
}
#undef CANOPEN_NMT_CONSTANT

// The bit of a guarding reply that toggles; the state is the other seven.
inline constexpr uint8_t kGuardToggleBit = 0x80;

} // namespace canopen::nmt

namespace canopen {

// The name of a reported state: "boot-up", "stopped", "operational",
// "pre-operational", or null for any other value.
const char *NmtStateName(uint8_t state);

// The name of a module control command: "start", "stop", "preop", "reset",
// "reset-comm", or null for any other command byte.
const char *NmtCommandName(uint8_t command);

} // namespace canopen

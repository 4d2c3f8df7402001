// CiA 301 words for NMT states and commands.
#pragma once

#include <cstdint>

namespace texts {

// The name of a state as a node reports it (boot-up, guarding reply or
// heartbeat, toggle bit removed): "boot-up", "stopped", "operational",
// "pre-operational", or null for any other value.
const char *NmtStateName(uint8_t state);

// The name of an NMT module control command: "start", "stop", "preop",
// "reset", "reset-comm", or null for any other command byte.
const char *NmtCommandName(uint8_t command);

} // namespace texts

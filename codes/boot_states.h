// The words for the states of a network boot and of its nodes (tarnvik.h's
// DOV_BOOT_* values): written once, for the tool, its network page and the
// Python package (whose table is generated from these lists).
#pragma once

#include <cstdint>

#include <tarnvik/tarnvik.h>

// X(VALUE, "word")
#define TARNVIK_BOOT_NODE_STATES(X)                      \
    X(DOV_BOOT_NODE_WAITING, "waiting")                  \
    X(DOV_BOOT_NODE_CHECKING, "checking")                \
    X(DOV_BOOT_NODE_CONFIGURING, "configuring")          \
    X(DOV_BOOT_NODE_READY, "ready")                      \
    X(DOV_BOOT_NODE_OPERATIONAL, "operational")          \
    X(DOV_BOOT_NODE_WRONG_IDENTITY, "wrong-identity")    \
    X(DOV_BOOT_NODE_FAILED, "failed")                    \
    X(DOV_BOOT_NODE_LOST, "lost")                        \
    X(DOV_BOOT_NODE_MISSING, "missing")

#define TARNVIK_BOOT_STATES(X)          \
    X(DOV_BOOT_BOOTING, "booting")      \
    X(DOV_BOOT_DONE, "done")            \
    X(DOV_BOOT_FAILED, "failed")        \
    X(DOV_BOOT_STOPPED, "stopped")

namespace codes {

// A node's boot state in a word, "?" for a value of no state.
inline const char *BootNodeStateWord(uint8_t state) {
#define TARNVIK_STATE_CASE(value, word) \
    case value: return word;
    switch (state) { TARNVIK_BOOT_NODE_STATES(TARNVIK_STATE_CASE) }
    return "?";
}

// The boot's own state (node 0) in a word, "?" for a value of no state.
inline const char *BootStateWord(uint8_t state) {
    switch (state) { TARNVIK_BOOT_STATES(TARNVIK_STATE_CASE) }
    return "?";
#undef TARNVIK_STATE_CASE
}

} // namespace codes

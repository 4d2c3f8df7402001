#include "canopen/nmt_texts.h"

namespace texts {

const char *NmtStateName(uint8_t state) {
    switch (state) {
    case 0x00: return "boot-up";
    case 0x04: return "stopped";
    case 0x05: return "operational";
    case 0x7F: return "pre-operational";
    default: return nullptr;
    }
}

const char *NmtCommandName(uint8_t command) {
    switch (command) {
    case 0x01: return "start";
    case 0x02: return "stop";
    case 0x80: return "preop";
    case 0x81: return "reset";
    case 0x82: return "reset-comm";
    default: return nullptr;
    }
}

} // namespace texts

#include "canopen/nmt.h"

namespace canopen {

const char *NmtStateName(uint8_t state) {
    switch (state) {
#define CANOPEN_NMT_NAME(value, name, text)                                                                            \
    case value: return text;
        CANOPEN_NMT_STATES(CANOPEN_NMT_NAME)
    default: return nullptr;
    }
}

const char *NmtCommandName(uint8_t command) {
    switch (command) {
        CANOPEN_NMT_COMMANDS(CANOPEN_NMT_NAME)
#undef CANOPEN_NMT_NAME
    default: return nullptr;
    }
}

} // namespace canopen

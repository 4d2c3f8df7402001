#include "canopen/sdo_aborts.h"

namespace canopen {

const char *AbortText(uint32_t code) {
    switch (code) {
#define CANOPEN_ABORT_TEXT(value, name, text)                                                                          \
    case value: return text;
        CANOPEN_SDO_ABORT_CODES(CANOPEN_ABORT_TEXT)
#undef CANOPEN_ABORT_TEXT
    default: return "unknown abort code";
    }
}

} // namespace canopen

// SDO response frames shared by the expedited/segmented and block servers.
#pragma once

#include <cstdint>

#include "can_frame.h"
#include "canopen/sdo.h"

namespace zsim::device {

inline uint16_t sdo_index(const CanFrame &f) { return canopen::sdo::IndexOf(f.data.data()); }
inline uint8_t sdo_sub(const CanFrame &f) { return canopen::sdo::SubIndexOf(f.data.data()); }

// A response with the command byte, the multiplexer and a 32-bit value.
inline CanFrame sdo_response(uint32_t cob_id, uint8_t command, uint16_t index, uint8_t sub, uint32_t value = 0) {
    CanFrame f;
    f.cob_id = cob_id;
    f.dlc = 8;
    f.data = canopen::sdo::WithValue(command, index, sub, value);
    return f;
}

inline CanFrame sdo_abort_frame(uint32_t cob_id, uint16_t index, uint8_t sub, uint32_t code) {
    return sdo_response(cob_id, canopen::sdo::kAbort, index, sub, code);
}

} // namespace zsim::device

// SDO response frames shared by the expedited/segmented and block servers.
#pragma once

#include <cstdint>

#include "can_frame.h"

namespace zsim::device {

inline uint16_t sdo_index(const CanFrame &f) { return static_cast<uint16_t>(f.data[1] | (f.data[2] << 8)); }
inline uint8_t sdo_sub(const CanFrame &f) { return f.data[3]; }

// A response with the command byte, the multiplexer and a 32-bit value.
inline CanFrame sdo_response(uint32_t cob_id, uint8_t command, uint16_t index, uint8_t sub, uint32_t value = 0) {
    CanFrame f;
    f.cob_id = cob_id;
    f.dlc = 8;
    f.data[0] = command;
    f.data[1] = static_cast<uint8_t>(index);
    f.data[2] = static_cast<uint8_t>(index >> 8);
    f.data[3] = sub;
    put_le32(&f.data[4], value);
    return f;
}

inline CanFrame sdo_abort_frame(uint32_t cob_id, uint16_t index, uint8_t sub, uint32_t code) {
    return sdo_response(cob_id, 0x80, index, sub, code);
}

} // namespace zsim::device

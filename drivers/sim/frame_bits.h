// How long a frame occupies a CAN bus, in bit times.
#pragma once

#include <cstdint>

#include <zandrel/message_record.h>

namespace zandrel::sim {

// Bits of a classic CAN data or remote frame as it goes on the wire: start of
// frame to end of frame with the stuff bits its identifier, control field,
// data and CRC really need (worked out from the frame's own bits, CRC-15
// included), plus the 3-bit intermission after it, during which the bus is
// not yet free. A standard frame takes 47 + 8 x DLC bits before stuffing, an
// extended one 67 + 8 x DLC; remote frames carry no data field. The frame
// must have passed check_frame.
uint32_t frame_bits(const DOV_Msg &msg);

} // namespace zandrel::sim

// Frames of the application's own, beside the master's services: any frame
// sent as given, and copies of every frame received (the frame tap).
#pragma once

#include <cstdint>

#include "tarnvik/tarnvik.h"

namespace tarnvik {

class Port;

// Whether the record is a frame a CAN controller can send: format 0 with an
// identifier up to 0x7FF or format 1 up to 0x1FFFFFFF, RTR 0 or 1, DLC 0..8.
bool IsSendableFrame(const DOV_Msg &msg);

// Sends format, COB-ID, RTR, DLC and D0..D7 of `msg` (the other bytes as 0):
// the driver's result. The caller checked IsSendableFrame.
uint16_t SendRawFrame(Port &port, const DOV_Msg &msg);

// Starts or stops the copying of received frames (the port has a buffer set).
void ListenFrames(Port &port, bool on);

// The oldest copied frame into `out`, waiting up to `timeout_ms` on the port's
// clock for one, and the number lost to a full tap since the last take into
// `lost`: 0, or 100 when none came (at once when the tap is not listening,
// stops meanwhile, or a start, stop or board closing came for the port since
// `lifecycle_calls` was read). Waits without holding anything the receive
// thread needs.
uint16_t ReceiveRawFrame(Port &port, DOV_Msg &out, uint32_t timeout_ms, uint32_t lifecycle_calls, uint32_t &lost);

} // namespace tarnvik

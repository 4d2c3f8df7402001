// Putting frames on the simulated buses.
//
// A frame reaches the receiving ports of its bus and the responders there in
// one step, on the thread that sent it. Frames sent while responder callbacks
// run on this thread (a device answering) are held back and delivered, in
// order, after those callbacks returned: a callback never runs inside
// another, and no lock is held across one.
#pragma once

#include <cstdint>
#include <functional>

#include <tarnvik/tarnvik.h>

namespace zandrel::sim {

// CAN_SendMsg: the frame goes on the port's bus, into its sent log, and to
// everything else on the bus. Returns 0 or the driver code that refused it.
uint16_t send_from_port(uint8_t board, uint8_t port, const DOV_Msg *msg);

// ZSim_BusTransmit: a device's frame, seen by every port on the bus and by
// every responder there except `from_responder`.
uint16_t send_from_device(uint8_t bus, const DOV_Msg *msg, uint32_t from_responder);

// Runs `callbacks` (responder callbacks) with the frames they send held back,
// then delivers those frames in order.
void run_callbacks(const std::function<void()> &callbacks);

} // namespace zandrel::sim

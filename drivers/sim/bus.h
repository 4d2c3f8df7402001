// Putting frames on the simulated buses.
//
// On a bus without a bit rate a frame reaches the receiving ports of its bus
// and the responders there in one step, on the thread that sent it. On a bus
// with one, the frame is handed to the wire and delivered from the wire
// thread once its time on the bus has passed (wire.h). Frames sent while
// responder callbacks run on this thread (a device answering) are held back
// and handed over, in order, after those callbacks returned: a callback never
// runs inside another, and no lock is held across one.
#pragma once

#include <cstdint>
#include <functional>

#include <tarnvik/tarnvik.h>

#include "drivers/sim/wire.h"

namespace zandrel::sim {

// CAN_SendMsg: the frame goes on the port's bus, into its sent log, and to
// everything else on the bus. Returns 0 or the driver code that refused it
// (ZSIM_ERR_TX_FULL when the port's frames fill its queue on a timed bus).
uint16_t send_from_port(uint8_t board, uint8_t port, const DOV_Msg *msg);

// ZSim_BusTransmit: a device's frame, seen by every port on the bus and by
// every responder there except `from_responder`.
uint16_t send_from_device(uint8_t bus, const DOV_Msg *msg, uint32_t from_responder);

// Runs `callbacks` (responder callbacks) with the frames they send held back,
// then hands those frames over in order.
void run_callbacks(const std::function<void()> &callbacks);

// The wire thread: a frame whose time on the bus has passed (at `done_ns`)
// reaches the receiving ports (never its sender) and the responders of its
// bus. What the responders send in answer goes on the wire from `done_ns` on.
// Call within run_callbacks.
void deliver_from_wire(const Transmission &t, uint64_t done_ns);

} // namespace zandrel::sim

// Putting frames on the simulated buses: the traffic of the simulation.
//
// On a bus without a bit rate a frame reaches the receiving ports of its bus
// and the responders there in one step, on the thread that sent it. On a bus
// with one, the frame is handed to the wire and delivered from the wire
// thread once its time on the bus has passed (wire.h). Frames sent while
// responder callbacks run on this thread (a device answering) are held back
// and handed over, in order, after those callbacks returned: a callback never
// runs inside another, and no lock is held across one.
//
// The traffic owns the one wire and the one responder registry of the
// process, and a lock per bus that is held while a frame is filed into the
// ports of that bus, so that every port of a bus files its frames in one
// order. The ports are the stations attached once (stations.h).
//
// Lock order: a bus's lock, then a port's lock (the stations'), then the
// wire's lock; no lock is held while a responder runs.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include <zandrel/message_record.h>

#include "drivers/sim/responders.h"
#include "drivers/sim/stations.h"
#include "drivers/sim/wire.h"

namespace zandrel::sim {

// The ports on the buses; attached once, before any traffic, and kept for
// the life of the process.
void attach_stations(Stations &stations);

// The one wire and the one responder registry of the process, created on
// first use and never destroyed (senders may still call in at exit).
Wire &wire();
Responders &responders();

// Held while a frame is filed into the ports of `bus` (1..ZSIM_BUS_COUNT).
std::mutex &bus_lock(uint8_t bus);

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

} // namespace zandrel::sim

// A frame on its way onto a simulated bus.
#pragma once

#include <cstdint>

#include <zandrel/message_record.h>

namespace zandrel::sim {

// A frame on its way to a bus: from a port, or from a device (a responder, or
// anyone calling ZSim_BusTransmit).
struct Transmission {
    bool from_port;
    uint8_t board; // from_port: the sending port
    uint8_t port;
    uint8_t bus; // the bus it goes on; from a device: the responder that sent it
    uint32_t from_responder;
    DOV_Msg msg;
    // A frame sent in answer to one the wire delivered: the simulation time at
    // which that one's last bit passed, when the answer was begun. 0: handed
    // over now.
    uint64_t provoked_at_ns = 0;
};

} // namespace zandrel::sim

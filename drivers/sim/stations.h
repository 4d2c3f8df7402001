// The ports on the simulated buses as the traffic sees them (bus.cpp): the
// sending side of a port's frame and the receiving ends of a bus. The
// boards (drivers/boards/) hold the ports and implement this; the traffic
// never names them.
#pragma once

#include <cstdint>

#include <zandrel/message_record.h>

#include "drivers/sim/transmission.h"

namespace zandrel::sim {

class Stations {
public:
    virtual ~Stations() = default;

    // Whether the port may send this frame now (every check of CAN_SendMsg).
    virtual uint16_t check_send(uint8_t board, uint8_t port, const DOV_Msg *msg) = 0;
    // Sends a port's frame (t.board, t.port, t.msg) on its bus or its link,
    // as CAN_SendMsg does: 0 or the code that refused it. On success *bus
    // is the port's bus and *handed_off tells whether the wire or a link
    // took it; when not, the responders of that bus are still to see it.
    virtual uint16_t send(const Transmission &t, uint64_t time_us, uint8_t *bus, bool *handed_off) = 0;

    // With the bus's traffic lock held (bus_lock): a frame that passed now
    // goes into the FIFO of every receiving port of `bus`; one that the wire
    // will have carried at `done_ns` is announced to them; what has come to
    // them by now is filed.
    virtual void deliver(uint8_t bus, const DOV_Msg &msg) = 0;
    virtual void announce(uint8_t bus, const DOV_Msg &msg, uint64_t done_ns) = 0;
    virtual void settle(uint8_t bus) = 0;
};

} // namespace zandrel::sim

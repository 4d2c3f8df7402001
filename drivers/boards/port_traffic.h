// The ports on the simulated buses: the stations the simulation's traffic
// reaches them through (sim/stations.h).
//
// Locking: traffic takes the lock of its bus (sim::bus_lock), then those of
// the ports it touches one at a time, so that every port on a bus files its
// frames in one order; a port that looks for the ports of a bus reads their
// `bus` atomics and checks them again under their lock. A port hands its
// frame to the wire or its link under its own lock, so that its sent log
// and the bus see them in one order. A waiter is signalled after the port's
// lock is released. A frame on a timed bus is announced to the ports of its
// bus when it is handed over and waits in each port's `coming` list until
// its last bit has passed; whoever looks at the port first after that (its
// receiver, the wire thread) files it, so that a receiver waiting on the
// reception signal wakes when the frame has passed, as on a controller's
// interrupt.
#pragma once

#include <cstdint>

#include <zandrel/message_record.h>

#include "drivers/boards/board_table.h"
#include "drivers/sim/stations.h"

namespace zandrel::boards {

class PortTraffic final : public sim::Stations {
public:
    explicit PortTraffic(BoardTable &table) : table_(table) {}

    uint16_t check_send(uint8_t board, uint8_t port, const DOV_Msg *msg) override;
    // A port's frame: checks as check_send, then hands the frame on. A mapped
    // port's link takes it (*handed_off true) or refuses it with its code.
    // Otherwise it goes to the port's bus: on an instant bus into the FIFO of
    // every other receiving port at once; on a timed one the wire takes it
    // (*handed_off true), or refuses it when the port's queue is full
    // (ZSIM_ERR_TX_FULL). A frame that goes is logged with `time_us` and
    // traced.
    uint16_t send(const sim::Transmission &t, uint64_t time_us, uint8_t *bus, bool *handed_off) override;
    // A device's frame, or the wire thread's turn (the caller holds the bus's lock).
    void deliver(uint8_t bus, const DOV_Msg &msg) override { deliver_on_bus(bus, msg, nullptr); }
    void announce(uint8_t bus, const DOV_Msg &msg, uint64_t done_ns) override {
        announce_on_bus(bus, msg, nullptr, done_ns);
    }
    void settle(uint8_t bus) override;

private:
    using Need = BoardTable::Need;

    uint16_t check_send_locked(uint8_t board, const Port &port, const DOV_Msg *msg);
    // Runs visit(port) under the lock of every port on `bus` but `sender`,
    // and signals the port's waiter after the lock when it returns true.
    template <class Visit>
    void for_each_port_on(uint8_t bus, const Port *sender, Visit &&visit);
    // Files `msg` into every receiving port on `bus` but `sender`; the
    // caller holds the bus's lock.
    void deliver_on_bus(uint8_t bus, const DOV_Msg &msg, const Port *sender);
    // Tells every port on `bus` but `sender` of a frame that the wire will
    // have carried at `done_ns`; the caller holds the bus's lock.
    void announce_on_bus(uint8_t bus, const DOV_Msg &msg, const Port *sender, uint64_t done_ns);

    BoardTable &table_;
};

} // namespace zandrel::boards

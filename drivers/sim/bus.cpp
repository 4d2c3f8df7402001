#include "drivers/sim/bus.h"

#include <array>
#include <vector>

#include <zandrel/sim.h>

#include "drivers/sim/frame_rules.h"
#include "drivers/sim/sim_clock.h"

namespace zandrel::sim {
namespace {

Stations *attached = nullptr; // set once at load, before any traffic
std::array<std::mutex, ZSIM_BUS_COUNT + 1> bus_locks; // by bus number; 0 unused

using Deferred = std::vector<Transmission>; // empty ones cost no allocation

// Set while this thread runs responder callbacks: frames sent meanwhile wait
// here. A plain pointer, so that no thread-local object needs destroying.
thread_local Deferred *deferred = nullptr;
// Set while the wire thread shows a frame to the bus: when it ended.
thread_local uint64_t provoking_frame_end_ns = 0;

// A device's frame (t.bus, t.msg): on an instant bus into the FIFO of every
// receiving port at once (*instant true: the responders there are still to
// see it); on a timed one the wire takes it and the ports learn of it, or
// refuses it when the devices' queue is full (ZSIM_ERR_TX_FULL).
uint16_t offer_from_device(const Transmission &t, bool *instant) {
    std::lock_guard traffic(bus_lock(t.bus));
    uint64_t done_ns = 0;
    const Wire::Offer offer = wire().offer(t, &done_ns);
    *instant = offer == Wire::Offer::Instant;
    switch (offer) {
    case Wire::Offer::Full: return ZSIM_ERR_TX_FULL;
    case Wire::Offer::Queued: attached->announce(t.bus, t.msg, done_ns); break;
    case Wire::Offer::Instant: attached->deliver(t.bus, t.msg); break;
    }
    return ZANDREL_OK;
}

// Puts `t` on its bus: delivered now on an instant bus, else handed to the wire.
uint16_t deliver(const Transmission &t) {
    const uint64_t time_us = now_us();
    uint8_t bus = t.bus;
    if (t.from_port) {
        bool handed_off = false;
        if (const uint16_t code = attached->send(t, time_us, &bus, &handed_off)) return code;
        if (handed_off) return ZANDREL_OK;
    } else {
        bool instant = false;
        if (const uint16_t code = offer_from_device(t, &instant)) return code;
        if (!instant) return ZANDREL_OK;
    }
    responders().show_frame(bus, t.msg, t.from_port ? 0 : t.from_responder, time_us);
    return ZANDREL_OK;
}

// Delivers `t` now, or after the callbacks running on this thread.
uint16_t transmit(const Transmission &t) {
    if (deferred) {
        deferred->push_back(t);
        deferred->back().provoked_at_ns = provoking_frame_end_ns;
        return ZANDREL_OK;
    }
    uint16_t code = ZANDREL_OK;
    run_callbacks([&] { code = deliver(t); });
    return code;
}

} // namespace

void run_callbacks(const std::function<void()> &callbacks) {
    if (deferred) { // already collecting on this thread: the outer call delivers
        callbacks();
        return;
    }
    Deferred queue;
    deferred = &queue;
    callbacks();
    // Answers may provoke answers: keep going until the bus is quiet (on a
    // timed bus: until every answer is on the wire).
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const Transmission next = queue[i]; // a copy: delivering may grow the queue
        deliver(next);
    }
    deferred = nullptr;
}

namespace {

// The wire thread: frames whose time on the bus has passed reach the
// receiving ports (never their sender) and the responders of their bus;
// what the responders send in answer goes on the wire from when the frame
// they answer ended.
void deliver_from_wire(const std::vector<Wire::Due> &due) {
    run_callbacks([&] {
        for (const Wire::Due &frame : due) {
            provoking_frame_end_ns = frame.done_ns;
            {
                std::lock_guard traffic(bus_lock(frame.frame.bus));
                attached->settle(frame.frame.bus);
            }
            const Transmission &t = frame.frame;
            responders().show_frame(t.bus, t.msg, t.from_port ? 0 : t.from_responder, now_us());
            provoking_frame_end_ns = 0;
        }
    });
}

} // namespace

void attach_stations(Stations &stations) { attached = &stations; }

Wire &wire() {
    static Wire *const instance = new Wire(deliver_from_wire);
    return *instance;
}

Responders &responders() {
    static Responders *const instance = new Responders(run_callbacks);
    return *instance;
}

std::mutex &bus_lock(uint8_t bus) { return bus_locks[bus]; }

uint16_t send_from_port(uint8_t board, uint8_t port, const DOV_Msg *msg) {
    // A held-back frame is checked now too, so that a refusal is reported to
    // the caller; a frame sent at once is checked as it goes on the bus.
    if (deferred || !msg) {
        if (const uint16_t code = attached->check_send(board, port, msg)) return code;
    }
    return transmit(Transmission{true, board, port, 0, 0, *msg});
}

uint16_t send_from_device(uint8_t bus, const DOV_Msg *msg, uint32_t from_responder) {
    if (bus < 1 || bus > ZSIM_BUS_COUNT) return ZSIM_ERR_BAD_BUS;
    if (const uint16_t code = check_frame(msg)) return code;
    return transmit(Transmission{false, 0, 0, bus, from_responder, *msg});
}

} // namespace zandrel::sim

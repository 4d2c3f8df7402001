#include "drivers/sim/bus.h"

#include <vector>

#include <zandrel/sim.h>

#include "drivers/sim/frame_rules.h"
#include "drivers/sim/responders.h"
#include "drivers/sim/sim_clock.h"
#include "drivers/boards/world.h"

namespace zandrel::sim {
namespace {

using Deferred = std::vector<Transmission>; // empty ones cost no allocation

// Set while this thread runs responder callbacks: frames sent meanwhile wait
// here. A plain pointer, so that no thread-local object needs destroying.
thread_local Deferred *deferred = nullptr;
// Set while the wire thread shows a frame to the bus: when it ended.
thread_local uint64_t provoking_frame_end_ns = 0;

// Puts `t` on its bus: delivered now on an instant bus, else handed to the wire.
uint16_t deliver(const Transmission &t) {
    const uint64_t time_us = now_us();
    uint8_t bus = t.bus;
    if (t.from_port) {
        bool handed_off = false;
        if (const uint16_t code = world().send(t, time_us, &bus, &handed_off)) return code;
        if (handed_off) return ZANDREL_OK;
    } else {
        bool instant = false;
        if (const uint16_t code = world().send_from_device(t, &instant)) return code;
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

void deliver_from_wire(const Transmission &t, uint64_t done_ns) {
    provoking_frame_end_ns = done_ns;
    world().frames_due(t.bus);
    responders().show_frame(t.bus, t.msg, t.from_port ? 0 : t.from_responder, now_us());
    provoking_frame_end_ns = 0;
}

uint16_t send_from_port(uint8_t board, uint8_t port, const DOV_Msg *msg) {
    // A held-back frame is checked now too, so that a refusal is reported to
    // the caller; a frame sent at once is checked as it goes on the bus.
    if (deferred || !msg) {
        if (const uint16_t code = world().check_send(board, port, msg)) return code;
    }
    return transmit(Transmission{true, board, port, 0, 0, *msg});
}

uint16_t send_from_device(uint8_t bus, const DOV_Msg *msg, uint32_t from_responder) {
    if (bus < 1 || bus > ZSIM_BUS_COUNT) return ZSIM_ERR_BAD_BUS;
    if (const uint16_t code = check_frame(msg)) return code;
    return transmit(Transmission{false, 0, 0, bus, from_responder, *msg});
}

} // namespace zandrel::sim

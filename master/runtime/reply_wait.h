// Waiting for an answer in a receive ring, from the cursor that
// PrepareReplyWait set. A wait that has looked at everything filed so far
// sleeps until more is filed (by the receive thread, or by the waiting call
// itself) or its time-out passes on the port's clock.
#pragma once

#include <cstdint>

#include "master/runtime/frame.h"
#include "master/runtime/port.h"
#include "platform/platform.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

// One look at the rings: taken before a waiter examines them, so that a frame
// filed after the look ends the sleep that follows it.
class ArrivalWatch {
public:
    explicit ArrivalWatch(Port &port) : port_(port), ticket_(port.arrivals().ticket()) {}
    // Sleeps until a frame is filed after the look, or the port's clock reads
    // `tick`. A node-level call takes and files the frames itself meanwhile
    // where it can (see Reception), else the receive thread files them.
    void sleep_until(uint32_t tick) const {
        Reception &reception = port_.reception();
        if (reception.caller_receives(port_)) reception.receive_until(port_, ticket_, tick);
        else port_.clock().wait_until(port_.arrivals(), ticket_, tick);
    }

private:
    Port &port_;
    platform::Event::Ticket ticket_;
};

// Lets `ms` pass on the port's clock, sleeping (a frame's arrival does not
// end the pause).
inline void PauseOnPortClock(Port &port, uint32_t ms) {
    const uint32_t end = port.now() + ms;
    while (static_cast<int32_t>(end - port.now()) > 0) ArrivalWatch(port).sleep_until(end);
}

// A wait ends only once the elapsed time is above its time-out: the first
// tick at which it may end, and whether that has come.
inline uint32_t TimeOutTick(uint32_t start, uint32_t timeout_ms) { return start + timeout_ms + 1; }
inline bool TimedOut(uint32_t start, uint32_t now, uint32_t timeout_ms) { return now - start > timeout_ms; }

// How a wait paces its passes.
struct WaitPacing {
    uint32_t PauseMs = 0;           // pause after every pass; 0: sleep only while nothing new has come
    bool ConsumeOnTimeout = true;  // false: a time-out leaves the ring's read position where it was
};

// Examines the record under the cursor until `matches(record)` holds or more
// than `timeout_ms` have passed; `matches_late(record)` is tried after the
// time-out test on each pass. The cursor moves to the next record unless that
// is the write position (the answer has not arrived yet). On a match the
// ring's read position moves onto the record, so what the wait passed over is
// consumed; a time-out does the same unless `pacing` says otherwise.
// 0 with the record copied to `out`, or 100.
template <typename Match, typename LateMatch>
uint16_t WaitInRing(Port &port, ReplyWait wait, uint32_t timeout_ms, WaitPacing pacing, DOV_Msg &out,
                    Match &&matches, LateMatch &&matches_late) {
    if (wait.Ring == nullptr) return DOV_ERR_TIMEOUT;
    ReplyRingType &ring = *wait.Ring;
    uint32_t cursor = wait.Cursor;
    const uint32_t start = port.now();
    for (;;) {
        const ArrivalWatch watch(port);
        const DOV_Msg record = ring.record(cursor).load();
        if (matches(record)) {
            ring.consume_through(cursor);
            out = record;
            return DOV_OK;
        }
        if (TimedOut(start, port.now(), timeout_ms)) {
            if (pacing.ConsumeOnTimeout) ring.consume_through(cursor);
            return DOV_ERR_TIMEOUT;
        }
        if (matches_late(record)) {
            ring.consume_through(cursor);
            out = record;
            return DOV_OK;
        }
        const uint32_t next = ReplyRingType::next(cursor);
        const bool moved = next != ring.write_position();
        if (moved) cursor = next;
        if (pacing.PauseMs != 0) platform::sleep_ms(pacing.PauseMs);
        else if (!moved) watch.sleep_until(TimeOutTick(start, timeout_ms));
    }
}

template <typename Match>
uint16_t WaitInRing(Port &port, ReplyWait wait, uint32_t timeout_ms, WaitPacing pacing, DOV_Msg &out,
                    Match &&matches) {
    return WaitInRing(port, wait, timeout_ms, pacing, out, matches, [](const DOV_Msg &) { return false; });
}

template <typename Match>
uint16_t WaitInRing(Port &port, ReplyWait wait, uint32_t timeout_ms, DOV_Msg &out, Match &&matches) {
    return WaitInRing(port, wait, timeout_ms, WaitPacing{}, out, matches);
}

} // namespace tarnvik

// Waiting for an answer in a receive ring, from the wait cursor that
// BuildFrame set.
#pragma once

#include <cstdint>
#include <thread>

#include "master/runtime/frame.h"
#include "master/runtime/message_buffers.h"
#include "platform/platform.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

// How a wait paces its polls.
struct WaitPacing {
    uint32_t pause_ms = 0;           // pause after every pass that finds nothing; 0: only yield while idle
    bool consume_on_timeout = true;  // false: a time-out leaves the ring's read position where it was
};

// Examines the record under the cursor until `matches(record)` holds or more
// than `timeout_ms` have passed; `matches_late(record)` is tried after the
// time-out test on each pass. The cursor moves to the next record unless that
// is the write position (the answer has not arrived yet). On a match the
// ring's read position moves onto the record, so what the wait passed over is
// consumed; a time-out does the same unless `pacing` says otherwise. Without
// a pause the wait polls continuously, yielding the processor between polls.
// 0 with the record copied to `out`, or 100.
template <typename Ring, typename Match, typename LateMatch>
uint16_t WaitInRing(Ring &ring, uint32_t cursor, uint32_t timeout_ms, WaitPacing pacing, DOV_Msg &out,
                    Match &&matches, LateMatch &&matches_late) {
    const uint32_t start = platform::tick_count();
    for (;;) {
        const DOV_Msg record = ring.record(cursor).load();
        if (matches(record)) {
            ring.set_read_position(cursor);
            out = record;
            return DOV_OK;
        }
        if (static_cast<uint32_t>(platform::tick_count() - start) > timeout_ms) {
            if (pacing.consume_on_timeout) ring.set_read_position(cursor);
            return DOV_ERR_TIMEOUT;
        }
        if (matches_late(record)) {
            ring.set_read_position(cursor);
            out = record;
            return DOV_OK;
        }
        const uint32_t next = Ring::next(cursor);
        const bool moved = next != ring.write_position();
        if (moved) cursor = next;
        if (pacing.pause_ms != 0) platform::sleep_ms(pacing.pause_ms);
        else if (!moved) std::this_thread::yield();
    }
}

template <typename Ring, typename Match, typename LateMatch>
uint16_t WaitInRing(Ring &ring, uint32_t cursor, uint32_t timeout_ms, DOV_Msg &out, Match &&matches,
                    LateMatch &&matches_late) {
    return WaitInRing(ring, cursor, timeout_ms, WaitPacing{}, out, matches, matches_late);
}

template <typename Ring, typename Match>
uint16_t WaitInRing(Ring &ring, uint32_t cursor, uint32_t timeout_ms, DOV_Msg &out, Match &&matches) {
    return WaitInRing(ring, cursor, timeout_ms, out, matches, [](const DOV_Msg &) { return false; });
}

template <typename Ring, typename Match>
uint16_t WaitInRing(Ring &ring, uint32_t cursor, uint32_t timeout_ms, WaitPacing pacing, DOV_Msg &out,
                    Match &&matches) {
    return WaitInRing(ring, cursor, timeout_ms, pacing, out, matches, [](const DOV_Msg &) { return false; });
}

} // namespace tarnvik

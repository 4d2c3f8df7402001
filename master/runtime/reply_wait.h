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

// Examines the record under the cursor until `matches(record)` holds or more
// than `timeout_ms` have passed; `matches_late(record)` is tried after the
// time-out test on each pass. The cursor moves to the next record unless that
// is the write position (the answer has not arrived yet). Either way the
// ring's read position ends on the last record examined, so what the wait
// passed over is consumed. Polls without pausing, yielding the processor
// between polls. 0 with the record copied to `out`, or 100.
template <typename Ring, typename Match, typename LateMatch>
uint16_t WaitInRing(Ring &ring, uint32_t cursor, uint32_t timeout_ms, DOV_Msg &out, Match &&matches,
                    LateMatch &&matches_late) {
    const uint32_t start = platform::tick_count();
    for (;;) {
        const DOV_Msg record = ring.record(cursor).load();
        if (matches(record)) {
            ring.set_read_position(cursor);
            out = record;
            return DOV_OK;
        }
        if (static_cast<uint32_t>(platform::tick_count() - start) > timeout_ms) {
            ring.set_read_position(cursor);
            return DOV_ERR_TIMEOUT;
        }
        if (matches_late(record)) {
            ring.set_read_position(cursor);
            out = record;
            return DOV_OK;
        }
        const uint32_t next = Ring::next(cursor);
        if (next != ring.write_position()) cursor = next;
        else std::this_thread::yield();
    }
}

template <typename Ring, typename Match>
uint16_t WaitInRing(Ring &ring, uint32_t cursor, uint32_t timeout_ms, DOV_Msg &out, Match &&matches) {
    return WaitInRing(ring, cursor, timeout_ms, out, matches, [](const DOV_Msg &) { return false; });
}

} // namespace tarnvik

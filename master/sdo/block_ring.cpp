#include "master/sdo/block_ring.h"

#include "master/runtime/reply_wait.h"

namespace tarnvik {

uint16_t SeekNodeRecord(Port &port, ReplyRingType &ring, uint32_t &cursor, uint32_t cob_id, uint32_t timeout_ms,
                        DOV_Msg &out) {
    const uint32_t start = port.now();
    for (;;) {
        const ArrivalWatch watch(port);
        const DOV_Msg record = ring.record(cursor).load();
        if (record.CobId == cob_id) {
            ring.consume_through(cursor);
            out = record;
            return DOV_OK;
        }
        if (TimedOut(start, port.now(), timeout_ms)) {
            ring.consume_through(cursor);
            return DOV_ERR_TIMEOUT;
        }
        const uint32_t next = ReplyRingType::next(cursor);
        if (next != ring.write_position()) cursor = next;
        else watch.sleep_until(TimeOutTick(start, timeout_ms));
    }
}

} // namespace tarnvik

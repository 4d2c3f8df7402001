#include "master/sdo/block_ring.h"

#include <thread>

#include "platform/platform.h"

namespace tarnvik {

uint16_t SeekNodeRecord(SdoResponseRing &ring, uint32_t &cursor, uint32_t cob_id, uint32_t timeout_ms,
                        DOV_Msg &out) {
    const uint32_t start = platform::tick_count();
    for (;;) {
        const DOV_Msg record = ring.record(cursor).load();
        if (record.CobId == cob_id) {
            ring.set_read_position(cursor);
            out = record;
            return DOV_OK;
        }
        if (static_cast<uint32_t>(platform::tick_count() - start) > timeout_ms) {
            ring.set_read_position(cursor);
            return DOV_ERR_TIMEOUT;
        }
        const uint32_t next = SdoResponseRing::next(cursor);
        if (next != ring.write_position()) cursor = next;
        else std::this_thread::yield();
    }
}

} // namespace tarnvik

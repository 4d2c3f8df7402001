#include <mutex>

#include "master/runtime/frame.h"
#include "master/runtime/master_record.h"
#include "master/runtime/slot_tables.h"
#include "master/runtime/sync_list.h"
#include "platform/platform.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

uint16_t SetSyncCycle(PortMaster &master, uint32_t cob_id, uint32_t period) {
    std::lock_guard lock(master.ListsMutex);
    SyncList &list = master.Sync;
    if (list.empty()) {
        if (cob_id == 0) list.push_back({0, 0, 0});
        return DOV_OK;
    }
    if (cob_id == 0) {
        list.front().Period = period;  // the sentinel is never sent
        return DOV_OK;
    }
    auto place = list.begin();
    while (place != list.end() && place->CobId < cob_id) ++place;
    if (place != list.end() && place->CobId == cob_id) {
        place->Period = period;  // counted from its last send
    } else {
        // The first frame goes out once the period has passed since the
        // entry was made.
        list.insert(place, {cob_id, period, platform::tick_count()});
    }
    return DOV_OK;
}

void RunSyncPass(PortMaster &master, uint16_t port_address) {
    std::lock_guard lock(master.ListsMutex);
    SyncList &list = master.Sync;
    if (list.empty()) return;
    for (auto entry = std::next(list.begin()); entry != list.end();) {
        if (entry->Period == 0) {
            entry = list.erase(entry);
            continue;
        }
        if (static_cast<uint32_t>(platform::tick_count() - entry->LastSendTime) >= entry->Period) {
            FrameRecord frame;
            BuildFrame(frame, port_address, entry->CobId, entry->CobId > 0x7FF ? 1 : 0, 0, 0, FrameData{});
            (void)SendFrame(frame);  // a refused frame is lost; the next one comes a period later
            entry->LastSendTime = platform::tick_count();
        }
        ++entry;
    }
}

void SyncLoop(platform::WorkerThread &self, const uint8_t *port_address) {
    const PortAddress address{port_address[0], port_address[1]};
    while (self.checkpoint()) {
        if (PortMaster *master = RunningMaster(address.slot())) RunSyncPass(*master, address.packed());
        platform::sleep_ms(1);
    }
}

} // namespace tarnvik

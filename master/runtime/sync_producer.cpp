#include <mutex>
#include <vector>

#include "master/runtime/frame.h"
#include "master/runtime/port.h"
#include "master/runtime/sync_list.h"
#include "platform/platform.h"

namespace tarnvik {

void SetSyncCycle(Port &port, uint32_t cob_id, uint32_t period) {
    std::lock_guard lock(port.lists_mutex());
    SyncList &list = port.sync_list();
    if (list.empty()) {
        if (cob_id == 0) list.push_back({0, 0, 0});
        return;
    }
    if (cob_id == 0) {
        list.front().Period = period;  // the sentinel is never sent
        return;
    }
    auto place = list.begin();
    while (place != list.end() && place->CobId < cob_id) ++place;
    if (place != list.end() && place->CobId == cob_id) {
        place->Period = period;  // counted from its last send
    } else {
        // The first frame goes out once the period has passed since the
        // entry was made.
        list.insert(place, {cob_id, period, port.now()});
    }
}

std::optional<uint32_t> RunSyncPass(Port &port) {
    // Only this pass erases entries, so the ones it picks stay linked while
    // it sends without the lock.
    struct Due {
        SyncList::iterator Entry;
        uint32_t CobId;
    };
    std::vector<Due> due;
    {
        std::lock_guard lock(port.lists_mutex());
        SyncList &list = port.sync_list();
        if (list.empty()) return std::nullopt;
        const uint32_t now = port.now();
        for (auto entry = std::next(list.begin()); entry != list.end();) {
            if (entry->Period == 0) {
                entry = list.erase(entry);
                continue;
            }
            if (static_cast<uint32_t>(now - entry->LastSendTime) >= entry->Period) due.push_back({entry, entry->CobId});
            ++entry;
        }
    }
    std::vector<uint32_t> sent_at(due.size());
    for (std::size_t i = 0; i < due.size(); ++i) {
        const uint32_t cob_id = due[i].CobId;
        // A refused frame is lost; the next one comes a period later.
        (void)SendFrame(port.address(), ComposeFrame(cob_id, FormatOf(cob_id), 0, 0, FrameData{}));
        sent_at[i] = port.now();
    }
    std::lock_guard lock(port.lists_mutex());
    for (std::size_t i = 0; i < due.size(); ++i) due[i].Entry->LastSendTime = sent_at[i];
    // The earliest of the next frames.
    const uint32_t now = port.now();
    std::optional<uint32_t> next;
    SyncList &list = port.sync_list();
    for (auto entry = std::next(list.begin()); entry != list.end(); ++entry) {
        if (entry->Period == 0) return now;  // to be removed: a pass right away
        const uint32_t due = entry->LastSendTime + entry->Period;
        if (!next || static_cast<int32_t>(due - *next) < 0) next = due;
    }
    return next;
}

void SyncLoop(platform::WorkerThread &self, Port &port) {
    platform::Event &changed = port.worker_event(WorkerRole::Sync);
    while (self.checkpoint()) {
        // The ticket comes first: a request after it ends the sleep.
        const platform::Event::Ticket ticket = changed.ticket();
        const std::optional<uint32_t> due = port.running() ? RunSyncPass(port) : std::nullopt;
        if (self.pause_requested()) continue;
        if (due) port.clock().wait_until(changed, ticket, *due);
        else port.clock().wait(changed, ticket, platform::Clock::kLongest);
    }
}

} // namespace tarnvik

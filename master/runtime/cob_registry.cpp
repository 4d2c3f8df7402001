#include "master/runtime/cob_registry.h"

#include <mutex>

#include "master/runtime/master_record.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

uint16_t RegisterCobId(PortMaster &master, uint8_t node, uint16_t kind, uint32_t cob_id) {
    std::unique_lock lock(master.ListsMutex);
    CobRegistry &registry = master.Registry;
    if (cob_id == 0) {
        if (registry.empty()) registry.push_back({node, kKindSentinel, 0});
        return DOV_OK;
    }
    auto place = registry.begin();
    while (place != registry.end() && place->CobId < cob_id) ++place;
    if (place != registry.end() && place->CobId == cob_id) {
        if (place->Kind != kKindSync || kind != kKindSync) return DOV_ERR_COBID_TAKEN;
        ++place->OwnerOrCount;
    } else {
        registry.insert(place, {kind == kKindSync ? uint8_t{1} : node, kind, cob_id});
    }
    lock.unlock();

    if (kind == kKindEmcy || kind == kKindSync) {
        if (NodeRecord *owner = FindNode(master, node)) {
            if (kind == kKindEmcy) owner->EmcyCobId = cob_id;
            else owner->SyncCobId = cob_id;
        }
    }
    return DOV_OK;
}

void ReleaseCobId(PortMaster &master, uint32_t cob_id) {
    if (cob_id == 0) return;
    std::lock_guard lock(master.ListsMutex);
    CobRegistry &registry = master.Registry;
    auto entry = registry.begin();
    while (entry != registry.end() && entry->CobId < cob_id) ++entry;
    if (entry == registry.end() || entry->CobId != cob_id) return;
    if (entry->Kind == kKindSync && --entry->OwnerOrCount != 0) return;
    registry.erase(entry);
}

const RegistryEntry *FindCobId(const CobRegistry &registry, uint32_t cob_id) {
    for (const auto &entry : registry) {
        if (entry.CobId == cob_id) return &entry;
        if (entry.CobId > cob_id) break;
    }
    return nullptr;
}

} // namespace tarnvik

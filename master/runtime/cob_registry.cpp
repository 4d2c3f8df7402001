#include "master/runtime/cob_registry.h"

#include "tarnvik/tarnvik.h"

namespace tarnvik {
namespace {
Destination destination_of(uint16_t kind) { return kind == kKindEmcy ? Destination::Emergency : Destination::Registered; }
} // namespace

CobRegistry::CobRegistry() = default;

void CobRegistry::index(Entries::iterator entry) {
    by_cob_id_[entry->CobId] = entry;
    if (entry->CobId <= kMaxStandardId)
        standard_[entry->CobId].store(destination_of(entry->Kind), std::memory_order_release);
}

void CobRegistry::erase(Entries::iterator entry) {
    if (entry->CobId <= kMaxStandardId) standard_[entry->CobId].store(Destination::None, std::memory_order_release);
    by_cob_id_.erase(entry->CobId);
    entries_.erase(entry);
}

uint16_t CobRegistry::add(uint8_t node, uint16_t kind, uint32_t cob_id) {
    if (cob_id == 0) {
        if (entries_.empty()) index(entries_.insert(entries_.end(), {node, kKindSentinel, 0}));
        return DOV_OK;
    }
    if (auto found = by_cob_id_.find(cob_id); found != by_cob_id_.end()) {
        RegistryEntry &entry = *found->second;
        if (entry.Kind != kind || !IsSharedKind(kind)) return DOV_ERR_COBID_TAKEN;
        ++entry.OwnerOrCount;
        return DOV_OK;
    }
    auto place = entries_.begin();
    while (place != entries_.end() && place->CobId < cob_id) ++place;
    index(entries_.insert(place, {IsSharedKind(kind) ? uint8_t{1} : node, kind, cob_id}));
    return DOV_OK;
}

void CobRegistry::release(uint32_t cob_id) {
    if (cob_id == 0) return;
    auto found = by_cob_id_.find(cob_id);
    if (found == by_cob_id_.end()) return;
    const Entries::iterator entry = found->second;
    if (IsSharedKind(entry->Kind) && --entry->OwnerOrCount != 0) return;
    erase(entry);
}

void CobRegistry::release_owned_by(uint8_t node) {
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        const auto current = entry++;
        if (!IsSharedKind(current->Kind) && current->Kind != kKindSentinel && current->OwnerOrCount == node)
            erase(current);
    }
}

void CobRegistry::clear() {
    while (!entries_.empty()) erase(entries_.begin());
}

const RegistryEntry *CobRegistry::find(uint32_t cob_id) const {
    auto found = by_cob_id_.find(cob_id);
    return found != by_cob_id_.end() ? &*found->second : nullptr;
}

Destination CobRegistry::destination(uint32_t cob_id) const {
    if (cob_id <= kMaxStandardId) return standard_[cob_id].load(std::memory_order_acquire);
    const RegistryEntry *entry = find(cob_id);
    return entry != nullptr ? destination_of(entry->Kind) : Destination::None;
}

} // namespace tarnvik

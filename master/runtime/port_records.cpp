#include "master/runtime/port_records.h"

#include <mutex>

#include "master/runtime/port.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {
namespace {
// Takes one use from a shared entry of that kind; an entry of another kind
// under the identifier is left alone.
void release_shared_use_locked(Port &port, uint16_t kind, uint32_t cob_id) {
    const RegistryEntry *entry = port.registry().find(cob_id);
    if (cob_id != 0 && entry != nullptr && entry->Kind == kind) port.registry().release(cob_id);
}
} // namespace

uint16_t RegisterCobId(Port &port, uint8_t node, uint16_t kind, uint32_t cob_id) {
    std::lock_guard lock(port.lists_mutex());
    if (uint16_t code = port.registry().add(node, kind, cob_id)) return code;
    if (NodeRecord *owner = port.nodes().find(node)) {
        if (kind == kKindEmcy) owner->EmcyCobId = cob_id;
        else if (kind == kKindSync) owner->SyncCobId = cob_id;
        else if (kind == kKindTime) owner->TimeCobId = cob_id;
    }
    return DOV_OK;
}

void ReleaseCobId(Port &port, uint32_t cob_id) {
    std::lock_guard lock(port.lists_mutex());
    port.registry().release(cob_id);
}

void ReleaseSyncUse(Port &port, uint32_t cob_id) {
    std::lock_guard lock(port.lists_mutex());
    release_shared_use_locked(port, kKindSync, cob_id);
}

uint16_t DeleteNode(Port &port, uint8_t node_id) {
    if (node_id == 0) return DOV_ERR_SENTINEL;
    {
        std::lock_guard lock(port.lists_mutex());
        NodeRecord *node = port.nodes().find(node_id);
        if (node == nullptr) return DOV_ERR_NODE_UNKNOWN;
        const uint32_t sync_cob_id = node->SyncCobId;
        const uint32_t time_cob_id = node->TimeCobId;
        port.nodes().erase(node_id);  // with its PDO lists
        port.registry().release_owned_by(node_id);
        release_shared_use_locked(port, kKindSync, sync_cob_id);
        release_shared_use_locked(port, kKindTime, time_cob_id);
    }
    port.nodes().bitmap().clear(node_id);
    return DOV_OK;
}

} // namespace tarnvik

#include "master/sdo/cob_id_objects.h"

#include <mutex>

#include "master/runtime/cob_registry.h"
#include "master/runtime/master_record.h"

namespace tarnvik {

uint8_t CobIdObjectOf(const DOV_Msg &msg) {
    if (msg.Data[3] != 0 || msg.Data[2] != 0x10) return kNoCobIdObject;
    if (msg.Data[1] == 0x05) return kSyncCobIdObject;
    if (msg.Data[1] == 0x14) return kEmcyCobIdObject;
    return kNoCobIdObject;
}

uint32_t IdentifierOf(uint32_t value) { return (value & (1u << 29)) ? value & 0x1FFFFFFF : value & 0x7FF; }

void ReleaseSyncUse(PortMaster &master, uint32_t cob_id) {
    if (cob_id == 0) return;
    {
        std::lock_guard lock(master.ListsMutex);
        const RegistryEntry *entry = FindCobId(master.Registry, cob_id);
        if (entry == nullptr || entry->Kind != kKindSync) return;
    }
    ReleaseCobId(master, cob_id);
}

void UpdateRegistryForCobIdObject(PortMaster &master, NodeRecord &node, uint8_t object, uint32_t value) {
    if (object == kSyncCobIdObject) {
        ReleaseSyncUse(master, node.SyncCobId);
        node.SyncCobId = IdentifierOf(value);
        (void)RegisterCobId(master, node.NodeId, kKindSync, node.SyncCobId);
    } else if (object == kEmcyCobIdObject) {
        if (value & (1u << 31)) {
            ReleaseCobId(master, node.EmcyCobId);
            node.EmcyCobId = 0;
        } else {
            (void)RegisterCobId(master, node.NodeId, kKindEmcy, IdentifierOf(value));
        }
    }
}

void UpdateRegistryAfterWrite(PortMaster &master, NodeRecord &node, uint8_t object, const FrameData &request) {
    const uint32_t value =
        request[4] | (request[5] << 8) | (request[6] << 16) | (static_cast<uint32_t>(request[7]) << 24);
    UpdateRegistryForCobIdObject(master, node, object, value);
}

} // namespace tarnvik

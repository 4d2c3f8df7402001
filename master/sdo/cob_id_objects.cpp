#include "master/sdo/cob_id_objects.h"

#include "master/runtime/node_table.h"
#include "master/runtime/cob_registry.h"
#include "master/runtime/port_records.h"

namespace tarnvik {
namespace {
constexpr uint32_t kNotValid = 1u << 31;
constexpr uint32_t kExtendedFrame = 1u << 29;
} // namespace

uint8_t CobIdObjectOf(const DOV_Msg &msg) {
    if (msg.Data[3] != 0 || msg.Data[2] != 0x10) return kNoCobIdObject;
    if (msg.Data[1] == 0x05) return kSyncCobIdObject;
    if (msg.Data[1] == 0x14) return kEmcyCobIdObject;
    return kNoCobIdObject;
}

uint32_t IdentifierOf(uint32_t value) { return (value & kExtendedFrame) ? value & kMaxExtendedId : value & kMaxStandardId; }

void UpdateRegistryForCobIdObject(Port &port, NodeRecord &node, uint8_t object, uint32_t value) {
    if (object == kSyncCobIdObject) {
        const uint32_t old_id = node.SyncCobId;
        const uint32_t new_id = IdentifierOf(value);
        if (new_id != 0 && RegisterCobId(port, node.NodeId, kKindSync, new_id) != DOV_OK) return;
        ReleaseSyncUse(port, old_id);
        node.SyncCobId = new_id;
    } else if (object == kEmcyCobIdObject) {
        const uint32_t old_id = node.EmcyCobId;
        if (value & kNotValid) {
            ReleaseCobId(port, old_id);
            node.EmcyCobId = 0;
            return;
        }
        const uint32_t new_id = IdentifierOf(value);
        if (new_id == old_id || RegisterCobId(port, node.NodeId, kKindEmcy, new_id) != DOV_OK) return;
        ReleaseCobId(port, old_id);
    }
}

} // namespace tarnvik

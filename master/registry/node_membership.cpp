#include "master/registry/node_membership.h"

#include <mutex>

#include "master/network/nmt.h"
#include "master/registry/pdo_scan.h"
#include "master/runtime/entry_checks.h"
#include "master/runtime/master_record.h"
#include "master/sdo/cob_id_objects.h"
#include "master/sdo/sdo_exchange.h"

namespace tarnvik {

uint32_t ReadCobIdObject(const DOV_Msg &response, uint16_t kind) {
    if (response.Data[0] == kSdoAbort) return 0;
    const uint32_t value = ResponseValue(response);
    if (kind == kKindEmcy && (value & (1u << 31))) return 0;
    return IdentifierOf(value);
}

uint16_t InsertNode(PortMaster &master, PortAddress address, uint8_t node_id) {
    if (FindNode(master, node_id) != nullptr) return DOV_NODE_USABLE;
    // The bit goes first, so that the receive thread files the node's reply.
    master.Bitmap.set(node_id);
    FrameRecord frame;
    if (uint16_t code = SendStateRequest(frame, address, node_id)) {
        master.Bitmap.clear(node_id);
        return code;
    }
    DOV_Msg reply;
    if (WaitNodeReply(frame, reply, 0x700u + node_id) != DOV_OK) {
        master.Bitmap.clear(node_id);
        return DOV_ERR_NODE_NO_ANSWER;
    }
    std::lock_guard lock(master.ListsMutex);
    auto place = master.Nodes.begin();
    while (place != master.Nodes.end() && place->NodeId < node_id) ++place;
    master.Nodes.emplace(place, node_id, static_cast<uint8_t>(reply.Data[0] & 0x7F));
    return DOV_OK;
}

uint16_t DeleteNode(PortMaster &master, uint8_t node_id) {
    if (node_id == 0) return DOV_ERR_SENTINEL;
    uint32_t sync_cob_id = 0;
    {
        std::lock_guard lock(master.ListsMutex);
        auto node = master.Nodes.begin();
        while (node != master.Nodes.end() && node->NodeId != node_id) ++node;
        if (node == master.Nodes.end()) return DOV_ERR_NODE_UNKNOWN;
        sync_cob_id = node->SyncCobId;
        master.Nodes.erase(node);  // with its PDO lists
        master.Registry.remove_if([node_id](const RegistryEntry &entry) {
            return entry.Kind != kKindSync && entry.Kind != kKindSentinel && entry.OwnerOrCount == node_id;
        });
    }
    ReleaseSyncUse(master, sync_cob_id);
    master.Bitmap.clear(node_id);
    return DOV_OK;
}

uint16_t AddNode(PortAddress address, uint8_t node_id) {
    PortMaster *master = nullptr;
    if (uint16_t code = EnterPort(address, master)) return code;
    if (uint16_t check = CheckNode(*master, node_id, ServiceClass::Nmt); check != DOV_ERR_NODE_UNKNOWN) return check;
    if (uint16_t code = InsertNode(*master, address, node_id)) return code;
    if (uint16_t check = CheckNode(*master, node_id, ServiceClass::Sdo); check != DOV_NODE_USABLE) return check;
    NodeRecord &node = *FindNode(*master, node_id);

    struct CobIdObject {
        uint16_t index;
        uint16_t kind;
    };
    for (CobIdObject object : {CobIdObject{0x1005, kKindSync}, {0x1012, kKindTime}, {0x1014, kKindEmcy}}) {
        DOV_Msg response;
        if (uint16_t code = UploadObject(*master, address, node_id, object.index, 0, response)) return code;
        if (const uint32_t cob_id = ReadCobIdObject(response, object.kind)) {
            if (uint16_t code = RegisterCobId(*master, node_id, object.kind, cob_id)) return code;
        }
    }
    if (uint16_t code = ScanPdos(*master, address, node, PdoDirection::Receive)) return code;
    return ScanPdos(*master, address, node, PdoDirection::Transmit);
}

uint16_t RemoveNode(PortAddress address, uint8_t node_id) {
    PortMaster *master = nullptr;
    if (uint16_t code = EnterPort(address, master)) return code;
    if (uint16_t check = CheckNode(*master, node_id, ServiceClass::Nmt); check != DOV_NODE_USABLE) return check;
    return DeleteNode(*master, node_id);
}

} // namespace tarnvik

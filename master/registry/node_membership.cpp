#include "master/registry/node_membership.h"

#include <mutex>

#include "master/network/nmt.h"
#include "master/registry/node_check.h"
#include "master/registry/pdo_scan.h"
#include "master/runtime/port.h"
#include "master/runtime/port_records.h"
#include "master/sdo/cob_id_objects.h"
#include "master/sdo/sdo_exchange.h"
#include "master/sdo/sdo_session.h"

namespace tarnvik {

uint32_t ReadCobIdObject(const DOV_Msg &response, uint16_t kind) {
    if (response.Data[0] == kSdoAbort) return 0;
    const uint32_t value = ResponseValue(response);
    if (kind == kKindEmcy && (value & (1u << 31))) return 0;
    return IdentifierOf(value);
}

uint16_t InsertNode(Port &port, uint8_t node_id) {
    if (port.nodes().find(node_id) != nullptr) return DOV_NODE_USABLE;
    // The bit goes first, so that the receive thread files the node's reply.
    port.nodes().bitmap().set(node_id);
    // Only the wait's time-out means no answer (52): a driver's refusal of
    // the request comes back as it came, whatever its value.
    const ReplyWait wait = PrepareFreshReplyWait(port, ReplyRing::NodeReplies);
    if (uint16_t code = SendStateRequest(port, node_id)) {
        port.nodes().bitmap().clear(node_id);
        return code;
    }
    DOV_Msg reply;
    if (WaitNodeReply(port, wait, reply, kNodeGuardBase + node_id) != DOV_OK) {
        port.nodes().bitmap().clear(node_id);
        return DOV_ERR_NODE_NO_ANSWER;
    }
    ResetSdoSession(port, node_id);
    std::lock_guard lock(port.lists_mutex());
    port.nodes().insert(node_id, static_cast<uint8_t>(reply.Data[0] & 0x7F));
    return DOV_OK;
}

uint16_t AddNode(Port &port, uint8_t node_id) {
    if (uint16_t check = CheckNode(port, node_id, ServiceClass::Nmt); check != DOV_ERR_NODE_UNKNOWN) return check;
    if (uint16_t code = InsertNode(port, node_id)) return code;
    if (uint16_t check = CheckNode(port, node_id, ServiceClass::Sdo); check != DOV_NODE_USABLE) return check;
    NodeRecord &node = *port.nodes().find(node_id);

    struct CobIdObject {
        uint16_t Index;
        uint16_t Kind;
    };
    for (CobIdObject object : {CobIdObject{0x1005, kKindSync}, {0x1012, kKindTime}, {0x1014, kKindEmcy}}) {
        DOV_Msg response;
        if (uint16_t code = UploadObject(port, node_id, object.Index, 0, response)) return code;
        if (const uint32_t cob_id = ReadCobIdObject(response, object.Kind)) {
            if (uint16_t code = RegisterCobId(port, node_id, object.Kind, cob_id)) return code;
        }
    }
    if (uint16_t code = ScanPdos(port, node, PdoDirection::Receive)) return code;
    return ScanPdos(port, node, PdoDirection::Transmit);
}

uint16_t RemoveNode(Port &port, uint8_t node_id) {
    if (uint16_t check = CheckNode(port, node_id, ServiceClass::Nmt); check != DOV_NODE_USABLE) return check;
    return DeleteNode(port, node_id);
}

} // namespace tarnvik

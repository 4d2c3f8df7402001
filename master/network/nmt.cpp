#include "master/network/nmt.h"

#include <vector>

#include "master/registry/node_membership.h"
#include "master/runtime/entry_checks.h"
#include "master/runtime/master_record.h"
#include "master/runtime/reply_wait.h"
#include "platform/platform.h"

namespace tarnvik {
namespace {
// The recorded state after a command, or 0 for commands that set none.
uint8_t recorded_state_after(uint8_t command) {
    switch (command) {
    case kNmtStart: return kNmtOperational;
    case kNmtStop: return kNmtStopped;
    case kNmtEnterPreOperational: return kNmtPreOperational;
    default: return 0;
    }
}

bool is_reset(uint8_t command) { return command == kNmtResetNode || command == kNmtResetCommunication; }

// Applies a sent command to one node of the table.
uint16_t follow_command(PortAddress address, PortMaster &master, uint8_t node_id, uint8_t command) {
    if (is_reset(command)) return RemoveNode(address, node_id);
    if (const uint8_t state = recorded_state_after(command)) {
        if (NodeRecord *node = FindNode(master, node_id)) node->NodeState.store(state, std::memory_order_relaxed);
    }
    return DOV_OK;
}
} // namespace

uint16_t SendStateRequest(FrameRecord &frame, PortAddress address, uint8_t node_id) {
    BuildFrame(frame, address.packed(), 0x700u + node_id, 0, 1, 0, FrameData{});
    return SendFrame(frame);
}

uint16_t WaitNodeReply(const FrameRecord &sent, DOV_Msg &out, uint32_t cob_id) {
    if (sent.buffers == nullptr) return DOV_ERR_TIMEOUT;
    return WaitInRing(sent.buffers->NodeReplies, sent.wait_cursor, kNodeReplyTimeoutMs, out,
                      [&](const DOV_Msg &record) { return record.CobId == cob_id; });
}

uint16_t NmtGetState(PortAddress address, uint8_t node_id, uint8_t &state) {
    PortMaster *master = nullptr;
    NodeRecord *node = nullptr;
    if (uint16_t code = EnterNode(address, node_id, ServiceClass::Nmt, master, node)) return code;
    FrameRecord frame;
    if (uint16_t code = SendStateRequest(frame, address, node_id)) return code;
    DOV_Msg reply;
    if (uint16_t code = WaitNodeReply(frame, reply, 0x700u + node_id)) return code;
    const uint8_t reported = reply.Data[0];
    state = reported > 0x80 ? static_cast<uint8_t>(reported - 0x80) : reported;
    return DOV_OK;
}

uint16_t NmtChangeState(PortAddress address, uint8_t node_id, uint8_t command) {
    PortMaster *master = nullptr;
    if (uint16_t code = EnterPort(address, master)) return code;
    if (node_id != 0) {
        if (uint16_t check = CheckNode(*master, node_id, ServiceClass::Nmt); check != DOV_NODE_USABLE) return check;
    }
    FrameRecord frame;
    BuildFrame(frame, address.packed(), 0, 0, 0, 2, {command, node_id});
    if (uint16_t code = SendFrame(frame)) return code;
    if (node_id != 0) return follow_command(address, *master, node_id, command);

    // Every node of the table once, in list order; the list may shrink as
    // resets remove nodes, so the walk goes by node id.
    std::vector<uint8_t> node_ids;
    {
        std::lock_guard lock(master->ListsMutex);
        for (const NodeRecord &node : master->Nodes)
            if (node.NodeId != 0) node_ids.push_back(node.NodeId);
    }
    for (uint8_t id : node_ids) {
        if (uint16_t code = follow_command(address, *master, id, command)) return code;
        platform::sleep_ms(1);
    }
    return DOV_OK;
}

} // namespace tarnvik

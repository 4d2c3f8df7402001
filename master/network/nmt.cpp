#include "master/network/nmt.h"

#include <mutex>
#include <vector>

#include "master/runtime/port_records.h"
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
uint16_t follow_command(Port &port, uint8_t node_id, uint8_t command) {
    if (is_reset(command)) return DeleteNode(port, node_id);
    if (const uint8_t state = recorded_state_after(command)) {
        std::lock_guard lock(port.lists_mutex());
        if (NodeRecord *node = port.nodes().find(node_id)) node->NodeState.store(state, std::memory_order_relaxed);
    }
    return DOV_OK;
}

// A guarding request the guarding thread sent just before the query may
// still be answered: that answer must not pass for the query's. Waits until
// it came, or until it is older than a node reply may be.
void await_guard_reply(Port &port, NodeRecord &node) {
    for (;;) {
        const ArrivalWatch watch(port);
        if (!node.GuardReplyAwaited.load(std::memory_order_seq_cst)) return;
        const uint32_t sent = node.LastGuardRequest.load(std::memory_order_relaxed);
        if (port.now() - sent >= kNodeReplyTimeoutMs) return;
        watch.sleep_until(sent + kNodeReplyTimeoutMs);
    }
}
} // namespace

uint16_t SendStateRequest(Port &port, uint8_t node_id) {
    return SendFrame(port.address(), ComposeFrame(kNodeGuardBase + node_id, 0, 1, 0, FrameData{}));
}

uint16_t WaitNodeReply(Port &port, const ReplyWait &wait, DOV_Msg &out, uint32_t cob_id) {
    return WaitInRing(port, wait, kNodeReplyTimeoutMs, out, [&](const DOV_Msg &record) { return record.CobId == cob_id; });
}

uint16_t QueryNodeState(Port &port, NodeRecord *node, uint8_t node_id, DOV_Msg &reply) {
    struct Pending {
        NodeRecord *Node;
        explicit Pending(NodeRecord *node) : Node(node) {
            if (Node) Node->StateQueryPending.store(true, std::memory_order_seq_cst);
        }
        ~Pending() {
            if (Node) Node->StateQueryPending.store(false, std::memory_order_seq_cst);
        }
    } pending(node);
    if (node != nullptr) await_guard_reply(port, *node);
    const ReplyWait wait = PrepareFreshReplyWait(port, ReplyRing::NodeReplies);
    if (uint16_t code = SendStateRequest(port, node_id)) return code;
    return WaitNodeReply(port, wait, reply, kNodeGuardBase + node_id);
}

namespace {
// The state of a watched node's last heartbeat, while that is younger than
// its consumer time: many current devices answer no guarding request, and
// the heartbeat is their word on their state.
bool heartbeat_state(Port &port, const NodeRecord &node, uint8_t &state) {
    const uint32_t consumer_time = node.HeartbeatTime.load(std::memory_order_relaxed);
    if (consumer_time == 0) return false;
    const uint8_t heard = node.HeartbeatState.load(std::memory_order_acquire);
    if (heard == kNoHeartbeatState) return false;
    if (port.now() - node.LastHeartbeat.load(std::memory_order_relaxed) >= consumer_time) return false;
    state = heard;
    return true;
}
} // namespace

uint16_t NmtGetState(NodeCall call, uint8_t &state) {
    if (heartbeat_state(call.port(), call.node(), state)) return DOV_OK;
    DOV_Msg reply;
    if (uint16_t code = QueryNodeState(call.port(), &call.node(), call.id(), reply)) return code;
    const uint8_t reported = reply.Data[0];
    state = reported > kGuardToggle ? static_cast<uint8_t>(reported - kGuardToggle) : reported;
    return DOV_OK;
}

uint16_t NmtChangeState(Port &port, uint8_t node_id, uint8_t command) {
    if (uint16_t code = SendFrame(port.address(), ComposeFrame(kNmtCommandId, 0, 0, 2, {command, node_id})))
        return code;
    if (node_id != 0) return follow_command(port, node_id, command);

    // Every node of the table once, in list order; the list may shrink as
    // resets remove nodes, so the walk goes by node id.
    std::vector<uint8_t> node_ids;
    {
        std::lock_guard lock(port.lists_mutex());
        for (const NodeRecord &node : port.nodes().list())
            if (node.NodeId != 0) node_ids.push_back(node.NodeId);
    }
    for (uint8_t id : node_ids) {
        if (uint16_t code = follow_command(port, id, command)) return code;
        platform::sleep_ms(1);
    }
    return DOV_OK;
}

} // namespace tarnvik

#include "master/network/guarding.h"

#include <mutex>
#include <vector>

#include "master/network/emergency.h"
#include "master/network/heartbeat.h"
#include "master/network/nmt.h"
#include "master/sdo/sdo_exchange.h"
#include "platform/platform.h"

namespace tarnvik {
namespace {
constexpr uint32_t kRetryMs = 1;  // a request that could not go out now

// A lost node's guarding ends; the application hears of it through the
// emergency ring and every device on the bus through the same frame. A node
// without an EMCY COB-ID gets the record only: on the bus, COB-ID 0 is the
// NMT command identifier.
void report_lost_node(Port &port, MessageBufferSet &buffers, uint32_t emcy_cob_id) {
    const DOV_Msg record = LifeGuardRecord(emcy_cob_id);
    if (!FileLifeGuardRecord(buffers, record)) return;  // the newest record already says so
    if (emcy_cob_id == 0) return;
    (void)SendFrame(port.address(), record);
}
} // namespace

uint16_t EnsureGuardingThread(Port &port) {
    {
        std::lock_guard lock(port.workers_mutex());
        std::unique_ptr<ThreadObject> &thread = port.worker(WorkerRole::Guarding);
        if (!thread || !thread->Handle) {
            thread = CreatePortThread(port, WorkerRole::Guarding, GuardingLoop);
            if (!thread) return DOV_ERR_NO_MEMORY;
            if (!thread->Handle) return DOV_ERR_NO_THREAD;
        }
    }
    port.worker_event(WorkerRole::Guarding).notify();
    return DOV_OK;
}

uint16_t NmtGuarding(NodeCall call, uint16_t guard_time, uint8_t life_time_factor, uint32_t guard_period) {
    Port &port = call.port();
    if (guard_period != 0 && call.node().HeartbeatTime.load(std::memory_order_relaxed) != 0)
        return DOV_ERR_WATCHED_OTHERWISE;
    const SdoTransferContext context(port, call.id());

    // The answer to the life time factor is passed over by the wait for the
    // guard time's.
    if (uint16_t code = context.SendOnly({kDownloadExpedited1, 0x0D, 0x10, 0x00, life_time_factor}))
        return code;
    FrameData guard_request{kDownloadExpedited2, 0x0C, 0x10, 0x00};
    PutLe16(guard_request.data() + 4, guard_time);
    ReplyWait wait;
    if (uint16_t code = context.Send(guard_request, wait)) return code;
    DOV_Msg response;
    if (uint16_t code = WaitSdoResponse(context, wait, guard_request, response)) return code;

    return GuardNode(port, call.node(), guard_time, life_time_factor, guard_period);
}

uint16_t GuardNode(Port &port, NodeRecord &node, uint16_t guard_time, uint8_t life_time_factor, uint32_t guard_period) {
    const uint32_t life_time = life_time_factor == 0 ? guard_time : uint32_t{life_time_factor} * guard_time;
    {
        // Under the lock the guarding thread never sees a new period with the
        // timers of an earlier round of guarding.
        std::lock_guard lock(port.lists_mutex());
        const uint32_t now = port.now();
        node.LastGuardRequest.store(now, std::memory_order_relaxed);
        node.LastGuardReply.store(now, std::memory_order_relaxed);
        node.LifeTime.store(life_time, std::memory_order_relaxed);
        node.GuardPeriod.store(guard_period, std::memory_order_relaxed);
    }

    if (uint16_t code = EnsureGuardingThread(port)) return code;
    (void)SendStateRequest(port, node.NodeId);  // the guarding thread retries a refused one
    return DOV_OK;
}

std::optional<uint32_t> RunGuardingPass(Port &port) {
    MessageBufferSet *buffers = port.buffers();
    if (buffers == nullptr) return std::nullopt;
    std::vector<uint32_t> lost;       // EMCY COB-IDs of nodes lost in this pass
    std::vector<uint8_t> requested;   // nodes due for a request
    HeartbeatReports heartbeats;
    std::optional<uint32_t> next;
    const auto soonest = [&next](uint32_t due) {
        if (!next || static_cast<int32_t>(due - *next) < 0) next = due;
    };
    {
        // Node removal unlinks and frees records under this lock, and guard
        // timers are changed under it too.
        std::lock_guard lock(port.lists_mutex());
        const uint32_t now = port.now();
        for (NodeRecord &node : port.nodes().list()) {
            if (node.NodeId == 0) continue;
            WatchHeartbeat(node, now, heartbeats, next);
            const uint32_t period = node.GuardPeriod.load(std::memory_order_relaxed);
            if (period == 0) continue;
            // The life test comes first: a lost node gets no further request.
            if (now - node.LastGuardReply.load(std::memory_order_relaxed) >= node.LifeTime.load(std::memory_order_relaxed)) {
                node.GuardPeriod.store(0, std::memory_order_relaxed);
                node.GuardReplyAwaited.store(false, std::memory_order_relaxed);
                lost.push_back(node.EmcyCobId);
                continue;
            }
            soonest(node.LastGuardReply.load(std::memory_order_relaxed) + node.LifeTime.load(std::memory_order_relaxed));
            const uint32_t last_request = node.LastGuardRequest.load(std::memory_order_relaxed);
            if (now - last_request < period) {
                soonest(last_request + period);
                continue;
            }
            // A state query of the node waits for the answer to its own
            // request; it and this pass each see the other's flag.
            node.GuardReplyAwaited.store(true, std::memory_order_seq_cst);
            if (node.StateQueryPending.load(std::memory_order_seq_cst)) {
                node.GuardReplyAwaited.store(false, std::memory_order_relaxed);
                soonest(now + kRetryMs);
                continue;
            }
            requested.push_back(node.NodeId);
            soonest(now + period);
        }
    }
    for (uint32_t emcy_cob_id : lost) report_lost_node(port, *buffers, emcy_cob_id);
    for (const DOV_Msg &record : heartbeats.Rebooted) buffers->file_emergency(record);
    for (const DOV_Msg &record : heartbeats.Lost) {
        buffers->file_emergency(record);
        if (record.CobId != 0) (void)SendFrame(port.address(), record);  // COB-ID 0 is the NMT command identifier
    }
    for (uint8_t node_id : requested) {
        const bool accepted = SendStateRequest(port, node_id) == DOV_OK;
        std::lock_guard lock(port.lists_mutex());
        NodeRecord *node = port.nodes().find(node_id);
        if (node == nullptr) continue;  // removed meanwhile
        // A refused request is not recorded, so the next pass tries again.
        if (accepted) {
            node->LastGuardRequest.store(port.now(), std::memory_order_relaxed);
        } else {
            node->GuardReplyAwaited.store(false, std::memory_order_relaxed);
            soonest(port.now() + kRetryMs);
        }
    }
    return next;
}

void GuardingLoop(platform::WorkerThread &self, Port &port) {
    platform::Event &changed = port.worker_event(WorkerRole::Guarding);
    while (self.checkpoint()) {
        const platform::Event::Ticket ticket = changed.ticket();
        // While the master is stopped the loop touches no list.
        const std::optional<uint32_t> due = port.running() ? RunGuardingPass(port) : std::nullopt;
        if (self.pause_requested()) continue;
        if (due) port.clock().wait_until(changed, ticket, *due);
        else port.clock().wait(changed, ticket, platform::Clock::kLongest);
    }
}

} // namespace tarnvik

#include "master/network/heartbeat.h"

#include <mutex>

#include "canopen/objects.h"
#include "master/network/emergency.h"
#include "master/network/guarding.h"
#include "master/sdo/sdo_exchange.h"

namespace tarnvik {
namespace {
constexpr uint16_t kProducerHeartbeatTime = canopen::object::kProducerHeartbeatTime;
} // namespace

uint16_t NmtHeartbeat(NodeCall call, uint16_t producer_time, uint16_t consumer_time) {
    NodeRecord &node = call.node();
    if (consumer_time != 0 && node.GuardPeriod.load(std::memory_order_relaxed) != 0)
        return DOV_ERR_WATCHED_OTHERWISE;
    bool aborted = false;
    if (uint16_t code = WriteParameter(call.port(), call.id(),
                                       ExpeditedWrite(kDownloadExpedited2, kProducerHeartbeatTime, 0, producer_time), aborted))
        return code;
    if (aborted) return DOV_ERR_NODE_ABORTED;
    return WatchHeartbeatOf(call.port(), node, consumer_time);
}

uint16_t WatchHeartbeatOf(Port &port, NodeRecord &node, uint16_t consumer_time) {
    {
        std::lock_guard lock(port.lists_mutex());
        if (node.HeartbeatTime.load(std::memory_order_relaxed) == 0)
            node.HeartbeatState.store(kNoHeartbeatState, std::memory_order_relaxed);
        node.LastHeartbeat.store(port.now(), std::memory_order_relaxed);
        node.HeartbeatLost.store(false, std::memory_order_relaxed);
        node.RebootSeen.store(false, std::memory_order_relaxed);
        node.HeartbeatTime.store(consumer_time, std::memory_order_relaxed);
    }
    if (consumer_time == 0) return DOV_OK;
    return EnsureGuardingThread(port);
}

void WatchHeartbeat(NodeRecord &node, uint32_t now, HeartbeatReports &reports, std::optional<uint32_t> &next) {
    const uint32_t consumer_time = node.HeartbeatTime.load(std::memory_order_relaxed);
    if (consumer_time == 0) return;
    const uint32_t emcy_cob_id = node.EmcyCobId.load(std::memory_order_relaxed);
    if (node.RebootSeen.exchange(false, std::memory_order_acq_rel))
        reports.Rebooted.push_back(HeartbeatRecord(emcy_cob_id, node.NodeId, HeartbeatEvent::Rebooted));
    if (node.HeartbeatLost.load(std::memory_order_acquire)) return;  // until heard again
    const uint32_t last = node.LastHeartbeat.load(std::memory_order_relaxed);
    if (now - last >= consumer_time) {
        node.HeartbeatLost.store(true, std::memory_order_release);
        reports.Lost.push_back(HeartbeatRecord(emcy_cob_id, node.NodeId, HeartbeatEvent::Lost));
        return;
    }
    const uint32_t due = last + consumer_time;
    if (!next || static_cast<int32_t>(due - *next) < 0) next = due;
}

} // namespace tarnvik

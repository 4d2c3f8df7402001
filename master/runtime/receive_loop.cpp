#include "master/runtime/receive_loop.h"

#include <cstring>
#include <mutex>

#include "master/driver/driver.h"
#include "master/runtime/port.h"
#include "platform/platform.h"

namespace tarnvik {
namespace {
bool in_node_range(uint32_t cob_id, uint32_t base) { return cob_id > base && cob_id <= base + kMaxNodeId; }

Destination registered_destination(Port &port, uint32_t cob_id) {
    if (cob_id <= kMaxStandardId) return port.registry().destination(cob_id);
    std::lock_guard lock(port.lists_mutex());
    return port.registry().destination(cob_id);
}

// A heartbeat of a watched node: it is alive, its state is what it says,
// and a boot-up after another state means it reset by itself. The guarding
// thread reports; it is woken when it has something to report or to watch
// again.
void note_heartbeat(Port &port, NodeRecord &node, const DOV_Msg &msg) {
    node.LastHeartbeat.store(port.now(), std::memory_order_relaxed);
    bool wake = node.HeartbeatLost.exchange(false, std::memory_order_acq_rel);
    if (msg.Dlc >= 1) {
        const uint8_t state = msg.Data[0] & 0x7F;
        const uint8_t before = node.HeartbeatState.exchange(state, std::memory_order_acq_rel);
        node.NodeState.store(state, std::memory_order_relaxed);
        if (state == kNmtBootUp && before != kNmtBootUp && before != kNoHeartbeatState) {
            node.RebootSeen.store(true, std::memory_order_release);
            wake = true;
        }
    }
    if (wake) port.worker_event(WorkerRole::Guarding).notify();
}

// Any frame on 0x700 + n answers an outstanding guarding request, proves a
// guarded node alive, and is a watched node's heartbeat.
void note_node_reply(Port &port, uint8_t node_id, const DOV_Msg &msg) {
    std::lock_guard lock(port.lists_mutex());
    NodeRecord *node = port.nodes().find(node_id);
    if (node == nullptr) return;
    if (node->LifeTime.load(std::memory_order_relaxed) != 0)
        node->LastGuardReply.store(port.now(), std::memory_order_relaxed);
    node->GuardReplyAwaited.store(false, std::memory_order_release);
    if (node->HeartbeatTime.load(std::memory_order_relaxed) != 0) note_heartbeat(port, *node, msg);
}

// The master's identifiers are 11-bit up to 0x7FF and 29-bit above (the
// registry keeps them so): a frame whose format byte says otherwise carries
// none of them.
bool is_known_format(const DOV_Msg &msg) {
    if (msg.Format == 0) return msg.CobId <= kMaxStandardId;
    return msg.Format == 1 && msg.CobId > kMaxStandardId && msg.CobId <= kMaxExtendedId;
}

// An SDO answer is a data frame with at least its command byte.
bool is_sdo_answer(const DOV_Msg &msg) { return msg.Rtr == 0 && msg.Dlc != 0; }

// What the rings keep of a frame: its fields, with no byte beyond its DLC.
DOV_Msg ring_fields(const DOV_Msg &msg) {
    DOV_Msg fields = msg;
    const unsigned length = msg.Dlc < kMaxDlc ? msg.Dlc : kMaxDlc;
    std::memset(fields.Data + length, 0, kMaxDlc - length);
    return fields;
}

// Files the frame into the master's own stores; true when it was filed.
bool file_frame(Port &port, MessageBufferSet &buffers, const DOV_Msg &msg) {
    if (!is_known_format(msg)) return false;
    const uint32_t cob_id = msg.CobId;
    if (in_node_range(cob_id, kSdoResponseBase)) {
        if (!is_sdo_answer(msg)) return false;
        const auto node_id = static_cast<uint8_t>(cob_id - kSdoResponseBase);
        if (!port.nodes().bitmap().test(node_id) && !port.boot_watch().watched(node_id)) return false;
        buffers.SdoResponses.file(ring_fields(msg));
        return true;
    }
    if (in_node_range(cob_id, kNodeGuardBase)) {
        const auto node_id = static_cast<uint8_t>(cob_id - kNodeGuardBase);
        // A boot that waits for this node's frames counts as their consumer.
        const bool boot_woken = port.boot_watch().watched(node_id) && port.boot_watch().note(node_id, msg, port.now());
        if (!port.nodes().bitmap().test(node_id)) return boot_woken;
        buffers.NodeReplies.file(ring_fields(msg));
        note_node_reply(port, node_id, msg);
        return true;
    }
    // Layer setting answers have an identifier of their own (CiA 305), which
    // no node or registration may take.
    if (cob_id == kLssResponseId && msg.Format == 0) {
        if (msg.Rtr != 0) return false;
        buffers.LssAnswers.file(ring_fields(msg));
        return true;
    }
    switch (registered_destination(port, cob_id)) {
    case Destination::None: return false;
    case Destination::Registered: buffers.file_registered(ring_fields(msg), msg); return true;
    case Destination::Emergency: buffers.file_emergency(ring_fields(msg)); return true;
    }
    return false;
}

} // namespace

bool DispatchFrame(Port &port, MessageBufferSet &buffers, const DOV_Msg &msg) {
    const bool filed = file_frame(port, buffers, msg);
    // The copies come after the filing: who sees a copy finds the frame in
    // the master's stores already (the node scan relies on it).
    buffers.Tap.copy(msg);
    buffers.ScanTap.copy(msg);
    return filed;
}

unsigned RunReceivePass(Port &port) {
    const DriverTable &driver = Driver();
    const PortAddress address = port.address();
    unsigned filed = 0;
    {
        std::lock_guard filing(port.reception().filing_mutex());
        const uint16_t waiting = driver.CAN_RxMsgCount(address.board(), address.port());
        MessageBufferSet *buffers = port.buffers();
        if (!port.running() || buffers == nullptr) return 0;
        for (uint16_t i = 0; i < waiting; ++i) {
            DOV_Msg msg{};
            if (driver.CAN_ReceiveMsg(address.board(), address.port(), &msg) != 0) continue;
            filed += DispatchFrame(port, *buffers, msg) ? 1 : 0;
        }
    }
    if (filed != 0) port.arrivals().notify();
    return filed;
}

void ReceiveLoop(platform::WorkerThread &self, Port &port) {
    const DriverTable &driver = Driver();
    const PortAddress address = port.address();
    Reception &reception = port.reception();
    while (self.checkpoint()) {
        (void)RunReceivePass(port);
        // A driver that signals reception lets the thread sleep until a
        // frame waits (or a stop wakes it), unless a call that waits for an
        // answer takes the frames meanwhile; otherwise, and while the master
        // is stopped (frames then stay in the driver), one pass a millisecond.
        if (driver.has_rx_signal() && port.running()) {
            if (!reception.enter_driver_wait()) {
                reception.stand_aside(port, self);
                continue;
            }
            const uint16_t code = driver.ZDR_WaitRx(address.board(), address.port(), kIdleReceiveWaitMs);
            reception.leave_driver_wait();
            if (code != ZANDREL_OK && code != ZANDREL_ERR_RX_EMPTY) platform::sleep_ms(1);  // the port cannot receive
        } else {
            platform::sleep_ms(1);
        }
    }
}

} // namespace tarnvik

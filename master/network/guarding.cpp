#include "master/network/guarding.h"

#include <mutex>

#include "master/network/emergency.h"
#include "master/network/nmt.h"
#include "master/runtime/entry_checks.h"
#include "master/runtime/master_record.h"
#include "master/runtime/message_buffers.h"
#include "master/runtime/slot_tables.h"
#include "master/sdo/sdo_exchange.h"
#include "platform/platform.h"

namespace tarnvik {
namespace {
constexpr uint8_t kDownloadOneByte = 0x2F;
constexpr uint8_t kDownloadTwoBytes = 0x2B;
constexpr uint8_t kGuardConfigDlc = 6;

// A lost node's guarding ends; the application hears of it through the
// emergency ring and every device on the bus through the same frame. A node
// without an EMCY COB-ID gets the record only: on the bus, COB-ID 0 is the
// NMT command identifier.
void report_lost_node(MessageBufferSet &buffers, uint32_t emcy_cob_id, uint16_t port_address) {
    const DOV_Msg record = LifeGuardRecord(emcy_cob_id);
    if (!FileLifeGuardRecord(buffers, record)) return;  // the newest record already says so
    if (emcy_cob_id == 0) return;
    FrameRecord frame;
    BuildFrame(frame, port_address, record.CobId, record.Format, 0, record.Dlc, kLifeGuardData);
    (void)SendFrame(frame);
}
} // namespace

uint16_t NmtGuarding(PortAddress address, uint8_t node_id, uint16_t guard_time, uint8_t life_time_factor,
                     uint32_t guard_period) {
    PortMaster *master = nullptr;
    NodeRecord *node = nullptr;
    if (uint16_t code = EnterNode(address, node_id, ServiceClass::Sdo, master, node)) return code;
    const SdoTransferContext context(address, node_id, 0x100C, 0, master->SdoTimeout.load());

    // The answer to the life time factor is passed over by the wait for the
    // guard time's.
    FrameRecord frame;
    if (uint16_t code = context.Send(frame, kGuardConfigDlc, {kDownloadOneByte, 0x0D, 0x10, 0x00, life_time_factor}))
        return code;
    if (uint16_t code = context.Send(frame, kGuardConfigDlc,
                                     {kDownloadTwoBytes, 0x0C, 0x10, 0x00, static_cast<uint8_t>(guard_time & 0xFF),
                                      static_cast<uint8_t>(guard_time >> 8)}))
        return code;
    DOV_Msg response;
    if (uint16_t code = WaitSdoResponse(frame, response, context.response_cob_id, context.timeout_ms)) return code;

    const uint32_t life_time = life_time_factor == 0 ? guard_time : uint32_t{life_time_factor} * guard_time;
    {
        // Under the lock the guarding thread never sees a new period with the
        // timers of an earlier round of guarding.
        std::lock_guard lock(master->ListsMutex);
        const uint32_t now = platform::tick_count();
        node->LastGuardRequest.store(now, std::memory_order_relaxed);
        node->LastGuardReply.store(now, std::memory_order_relaxed);
        node->LifeTime.store(life_time, std::memory_order_relaxed);
        node->GuardPeriod.store(guard_period, std::memory_order_relaxed);
    }

    // An object whose thread could not be started earlier is replaced: it
    // guards nothing.
    std::unique_ptr<ThreadObject> &thread = Slots().guarding_thread(address.slot());
    if (!thread || !thread->Handle) {
        thread = CreateGuardingThread(address.packed());
        if (!thread) return DOV_ERR_NO_MEMORY;
        if (!thread->Handle) return DOV_ERR_NO_THREAD;
    }
    FrameRecord request;
    (void)SendStateRequest(request, address, node_id);  // the guarding thread retries a refused one
    return DOV_OK;
}

void RunGuardingPass(PortMaster &master, MessageBufferSet &buffers, uint16_t port_address) {
    const PortAddress address = PortAddress::from_packed(port_address);
    // Node removal unlinks and frees records under this lock, so the walk
    // never follows a freed record; guard timers are changed under it too.
    std::lock_guard lock(master.ListsMutex);
    for (NodeRecord &node : master.Nodes) {
        const uint32_t period = node.GuardPeriod.load(std::memory_order_relaxed);
        if (node.NodeId == 0 || period == 0) continue;
        const uint32_t last_reply = node.LastGuardReply.load(std::memory_order_relaxed);
        const uint32_t now = platform::tick_count();
        // The life test comes first: a lost node gets no further request.
        if (now - last_reply >= node.LifeTime.load(std::memory_order_relaxed)) {
            node.GuardPeriod.store(0, std::memory_order_relaxed);
            report_lost_node(buffers, node.EmcyCobId, port_address);
            continue;
        }
        if (now - node.LastGuardRequest.load(std::memory_order_relaxed) >= period) {
            FrameRecord frame;
            // A refused request is not recorded, so the next pass tries again.
            if (SendStateRequest(frame, address, node.NodeId) == DOV_OK)
                node.LastGuardRequest.store(platform::tick_count(), std::memory_order_relaxed);
        }
    }
}

void GuardingLoop(platform::WorkerThread &self, const uint8_t *port_address) {
    const PortAddress address{port_address[0], port_address[1]};
    while (self.checkpoint()) {
        // While the master is stopped the loop touches no list.
        PortMaster *master = RunningMaster(address.slot());
        MessageBufferSet *buffers = Slots().buffers(address.slot());
        if (master != nullptr && buffers != nullptr) RunGuardingPass(*master, *buffers, address.packed());
        platform::sleep_ms(1);
    }
}

} // namespace tarnvik

#include "master/runtime/receive_loop.h"

#include <mutex>

#include "master/board/driver.h"
#include "master/runtime/master_record.h"
#include "master/runtime/message_buffers.h"
#include "master/runtime/slot_tables.h"
#include "platform/platform.h"

namespace tarnvik {
namespace {
enum class Destination { Drop, SdoResponses, NodeReplies, Registered, Emergency };

Destination classify(PortMaster &master, uint32_t cob_id) {
    if (cob_id > 0x580 && cob_id <= 0x5FF)
        return master.Bitmap.test(static_cast<uint8_t>(cob_id - 0x580)) ? Destination::SdoResponses
                                                                         : Destination::Drop;
    if (cob_id > 0x700 && cob_id <= 0x77F)
        return master.Bitmap.test(static_cast<uint8_t>(cob_id - 0x700)) ? Destination::NodeReplies
                                                                         : Destination::Drop;
    std::lock_guard lock(master.ListsMutex);
    const RegistryEntry *entry = FindCobId(master.Registry, cob_id);
    if (entry == nullptr) return Destination::Drop;
    return entry->Kind == kKindEmcy ? Destination::Emergency : Destination::Registered;
}

// A reply on 0x700 + n from a guarded node proves the node alive.
void stamp_guard_reply(PortMaster &master, uint8_t node_id) {
    std::lock_guard lock(master.ListsMutex);
    NodeRecord *node = FindNode(master, node_id);
    if (node != nullptr && node->LifeTime.load(std::memory_order_relaxed) != 0)
        node->LastGuardReply.store(platform::tick_count(), std::memory_order_relaxed);
}
} // namespace

void DispatchFrame(PortMaster &master, MessageBufferSet &buffers, const DOV_Msg &msg) {
    switch (classify(master, msg.CobId)) {
    case Destination::Drop: break;
    case Destination::SdoResponses: buffers.SdoResponses.file(msg); break;
    case Destination::NodeReplies:
        buffers.NodeReplies.file(msg);
        stamp_guard_reply(master, static_cast<uint8_t>(msg.CobId - 0x700));
        break;
    case Destination::Registered: buffers.file_registered(msg); break;
    case Destination::Emergency: buffers.file_emergency(msg); break;
    }
}

void RunReceivePass(uint8_t board, uint8_t port) {
    const DriverTable &driver = Driver();
    const uint16_t waiting = driver.CAN_RxMsgCount(board, port);
    const unsigned slot = PortAddress{board, port}.slot();
    PortMaster *master = RunningMaster(slot);
    MessageBufferSet *buffers = Slots().buffers(slot);
    if (master == nullptr || buffers == nullptr) return;
    for (uint16_t i = 0; i < waiting; ++i) {
        DOV_Msg msg{};
        if (driver.CAN_ReceiveMsg(board, port, &msg) != 0) continue;
        DispatchFrame(*master, *buffers, msg);
    }
}

void ReceiveLoop(platform::WorkerThread &self, const uint8_t *port_address) {
    while (self.checkpoint()) {
        RunReceivePass(port_address[0], port_address[1]);
        platform::sleep_ms(1);
    }
}

} // namespace tarnvik

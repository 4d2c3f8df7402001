#include "master/registry/pdo_exchange.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "master/board/driver.h"
#include "master/registry/pdo_parameters.h"
#include "master/runtime/entry_checks.h"
#include "master/runtime/master_record.h"
#include "master/runtime/message_buffers.h"
#include "master/runtime/reply_wait.h"
#include "master/runtime/slot_tables.h"

namespace tarnvik {
namespace {
uint8_t FormatOf(uint32_t cob_id) { return cob_id > 0x7FF ? 1 : 0; }

// The record of the PDO registered with that COB-ID, found through the
// registry entry's owner and kind; null when the COB-ID is not registered as
// a PDO. The caller holds the lists lock.
PdoRecord *FindRegisteredPdo(PortMaster &master, uint32_t cob_id) {
    const RegistryEntry *entry = FindCobId(master.Registry, cob_id);
    PdoDirection direction{};
    if (entry == nullptr || !PdoDirectionOfKind(entry->Kind, direction)) return nullptr;
    NodeRecord *node = FindNode(master, entry->OwnerOrCount);
    if (node == nullptr) return nullptr;
    PdoList &list = ListOf(*node, direction);
    auto pdo = FindPdo(list, cob_id);
    return pdo != list.end() ? &*pdo : nullptr;
}

bool IsRegisteredPdo(PortMaster &master, uint32_t cob_id) {
    std::lock_guard lock(master.ListsMutex);
    const RegistryEntry *entry = FindCobId(master.Registry, cob_id);
    PdoDirection direction{};
    return entry != nullptr && PdoDirectionOfKind(entry->Kind, direction);
}
} // namespace

uint16_t WritePdo(PortAddress address, uint32_t cob_id, const uint8_t *data, uint8_t offset, uint8_t length) {
    PortMaster *master = nullptr;
    if (uint16_t code = EnterPort(address, master)) return code;
    // The record holds eight data bytes.
    if (unsigned{offset} + unsigned{length} > 8) return DOV_ERR_ARGUMENT;
    if (cob_id == 0) return DOV_ERR_PDO_NOT_REGISTERED;

    FrameData bytes{};
    uint8_t dlc = 0;
    {
        std::lock_guard lock(master->ListsMutex);
        PdoRecord *pdo = FindRegisteredPdo(*master, cob_id);
        if (pdo == nullptr) return DOV_ERR_PDO_NOT_REGISTERED;
        bytes = pdo->Data;
        dlc = pdo->TotalLength();
    }
    if (length != 0) std::memcpy(bytes.data() + offset, data, length);
    FrameRecord frame;
    BuildFrame(frame, address.packed(), cob_id, FormatOf(cob_id), 0, dlc, bytes);
    if (uint16_t code = SendFrame(frame)) return code;

    std::lock_guard lock(master->ListsMutex);
    if (PdoRecord *pdo = FindRegisteredPdo(*master, cob_id); pdo != nullptr && length != 0)
        std::memcpy(pdo->Data.data() + offset, data, length);
    return DOV_OK;
}

uint16_t WaitPdoResponse(const FrameRecord &sent, uint32_t cob_id, DOV_Msg &out) {
    if (sent.buffers == nullptr) return DOV_ERR_TIMEOUT;
    return WaitInRing(sent.buffers->RegisteredFrames, sent.wait_cursor, kRemotePdoTimeoutMs,
                      WaitPacing{.pause_ms = 1, .consume_on_timeout = false}, out,
                      [cob_id](const DOV_Msg &record) { return record.CobId == cob_id; });
}

uint16_t RemotePdo(PortAddress address, uint32_t cob_id, DOV_Msg &record) {
    PortMaster *master = nullptr;
    if (uint16_t code = EnterPort(address, master)) return code;
    if (!IsRegisteredPdo(*master, cob_id)) return DOV_ERR_PDO_NOT_REGISTERED;
    // Answers on SDO request or guarding identifiers never reach the
    // registered frame ring, so nothing could answer such a request.
    if (ReplyRingFor(cob_id) != ReplyRing::RegisteredFrames) return DOV_ERR_ARGUMENT;

    FrameRecord frame;
    BuildFrame(frame, address.packed(), cob_id, FormatOf(cob_id), 1, 0, {});
    if (uint16_t code = SendFrame(frame)) return code;
    DOV_Msg answer;
    if (uint16_t code = WaitPdoResponse(frame, cob_id, answer)) return code;

    record.Format = answer.Format;
    record.CobId = answer.CobId;
    record.Rtr = answer.Rtr;
    record.Dlc = answer.Dlc;
    const unsigned length = std::min<unsigned>(answer.Dlc, 8);
    std::memset(record.Data, 0, sizeof record.Data);
    std::memcpy(record.Data, answer.Data, length);
    return DOV_OK;
}

uint16_t ResponsePdo(PortAddress address, DOV_Msg &record) {
    if (Driver().CAN_BoardIsActive(address.board) == 0) return DOV_ERR_BOARD_NOT_ACTIVE;
    // The queue lives with the buffer set, whatever the master state.
    MessageBufferSet *buffers = Slots().buffers(address.slot());
    if (buffers == nullptr) return DOV_ERR_NOT_RUNNING;
    DOV_Msg queued;
    if (!buffers->PdoResponses.take(queued)) return DOV_ERR_NO_PDO_FRAME;
    record = queued;
    return DOV_OK;
}

uint16_t PdoResponseCount(PortAddress address) {
    if (Driver().CAN_BoardIsActive(address.board) == 0) return 0;
    const MessageBufferSet *buffers = Slots().buffers(address.slot());
    return buffers != nullptr ? static_cast<uint16_t>(buffers->PdoResponses.count()) : 0;
}

} // namespace tarnvik

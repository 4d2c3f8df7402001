#include "master/registry/pdo_exchange.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "master/registry/pdo_parameters.h"
#include "master/runtime/port.h"
#include "master/runtime/reply_wait.h"

namespace tarnvik {
namespace {
// The record of the PDO registered with that COB-ID, found through the
// registry entry's owner and kind; null when the COB-ID is not registered as
// a PDO. The caller holds the lists lock.
PdoRecord *FindRegisteredPdo(Port &port, uint32_t cob_id) {
    const RegistryEntry *entry = port.registry().find(cob_id);
    PdoDirection direction{};
    if (entry == nullptr || !PdoDirectionOfKind(entry->Kind, direction)) return nullptr;
    NodeRecord *node = port.nodes().find(entry->OwnerOrCount);
    if (node == nullptr) return nullptr;
    PdoList &list = ListOf(*node, direction);
    auto pdo = FindPdo(list, cob_id);
    return pdo != list.end() ? &*pdo : nullptr;
}

bool IsRegisteredPdo(Port &port, uint32_t cob_id) {
    std::lock_guard lock(port.lists_mutex());
    const RegistryEntry *entry = port.registry().find(cob_id);
    PdoDirection direction{};
    return entry != nullptr && PdoDirectionOfKind(entry->Kind, direction);
}

// The first unread frame with that COB-ID in the registered frame ring, from
// the wait's cursor, within 2000 ms, pausing 1 ms after every record
// examined. A time-out leaves the ring's read position where it was.
uint16_t WaitPdoResponse(Port &port, const ReplyWait &wait, uint32_t cob_id, DOV_Msg &out) {
    return WaitInRing(port, wait, kRemotePdoTimeoutMs, WaitPacing{.PauseMs = 1, .ConsumeOnTimeout = false}, out,
                      [cob_id](const DOV_Msg &record) { return record.CobId == cob_id; });
}
} // namespace

uint16_t WritePdo(Port &port, uint32_t cob_id, const uint8_t *data, uint8_t offset, uint8_t length) {
    // The record holds eight data bytes.
    if (unsigned{offset} + unsigned{length} > kMaxPdoBytes) return DOV_ERR_ARGUMENT;
    if (cob_id == 0) return DOV_ERR_PDO_NOT_REGISTERED;

    FrameData bytes{};
    uint8_t dlc = 0;
    {
        std::lock_guard lock(port.lists_mutex());
        PdoRecord *pdo = FindRegisteredPdo(port, cob_id);
        if (pdo == nullptr) return DOV_ERR_PDO_NOT_REGISTERED;
        bytes = pdo->Data;
        dlc = std::min(pdo->TotalLength(), kMaxPdoBytes);
    }
    if (length != 0) std::memcpy(bytes.data() + offset, data, length);
    if (uint16_t code = SendFrame(port.address(), ComposeFrame(cob_id, FormatOf(cob_id), 0, dlc, bytes))) return code;

    // The PDO may have gone meanwhile (its node removed): then nothing keeps the bytes.
    std::lock_guard lock(port.lists_mutex());
    if (PdoRecord *pdo = FindRegisteredPdo(port, cob_id); pdo != nullptr && length != 0)
        std::memcpy(pdo->Data.data() + offset, data, length);
    return DOV_OK;
}

uint16_t RemotePdo(Port &port, uint32_t cob_id, DOV_Msg &record) {
    if (!IsRegisteredPdo(port, cob_id)) return DOV_ERR_PDO_NOT_REGISTERED;
    // Answers on SDO request or guarding identifiers never reach the
    // registered frame ring, so nothing could answer such a request.
    if (ReplyRingFor(cob_id) != ReplyRing::RegisteredFrames) return DOV_ERR_ARGUMENT;

    const ReplyWait wait = PrepareReplyWait(port, ReplyRing::RegisteredFrames);
    if (uint16_t code = SendFrame(port.address(), ComposeFrame(cob_id, FormatOf(cob_id), 1, 0, {}))) return code;
    DOV_Msg answer;
    if (uint16_t code = WaitPdoResponse(port, wait, cob_id, answer)) return code;

    record.Format = answer.Format;
    record.CobId = answer.CobId;
    record.Rtr = answer.Rtr;
    record.Dlc = answer.Dlc;
    const unsigned length = std::min<unsigned>(answer.Dlc, kMaxDlc);
    std::memset(record.Data, 0, sizeof record.Data);
    std::memcpy(record.Data, answer.Data, length);
    return DOV_OK;
}

uint16_t ResponsePdo(Port &port, DOV_Msg &record) {
    // The queue lives with the buffer set, whatever the master state.
    MessageBufferSet *buffers = port.buffers();
    if (buffers == nullptr) return DOV_ERR_NOT_RUNNING;
    DOV_Msg queued;
    if (!buffers->PdoResponses.take(queued)) return DOV_ERR_NO_PDO_FRAME;
    record = queued;
    return DOV_OK;
}

uint16_t PdoResponseCount(Port &port) {
    const MessageBufferSet *buffers = port.buffers();
    return buffers != nullptr ? static_cast<uint16_t>(buffers->PdoResponses.count()) : 0;
}

} // namespace tarnvik

#include "master/registry/pdo_mapping.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "master/registry/pdo_change.h"
#include "master/registry/pdo_install.h"
#include "master/runtime/port_records.h"
#include "master/sdo/sdo_exchange.h"

namespace tarnvik {
namespace {

void StoreEntry(PdoRecord &pdo, uint8_t channel, const MappingEntry &entry) {
    pdo.MapLength[channel] = entry[0] / 8;
    pdo.MapSubIndex[channel] = entry[1];
    pdo.MapIndex[channel] = ReadLe16(entry.data() + 2);
}

uint32_t EntryValue(const MappingEntry &entry) { return ReadLe32(entry.data()); }

// Whether the PDO can carry the entry: 1..64 bits, and no more than 64 bits
// with the other entries it maps (1..MapCount, or up to the new channel).
bool fits(const PdoRecord *pdo, uint8_t channel, const MappingEntry &entry) {
    const unsigned bits = entry[0];
    if (bits == 0 || bits > kMaxPdoBits) return false;
    unsigned total = bits;
    if (pdo != nullptr) {
        const unsigned last = std::max<unsigned>(pdo->MapCount(), channel);
        for (unsigned i = 1; i <= last && i <= kMaxMapped; ++i)
            if (i != channel) total += pdo->MapLength[i] * 8u;
    }
    return total <= kMaxPdoBits;
}
} // namespace

uint16_t MapPdo(NodeCall call, uint8_t rx_tx_type, uint32_t cob_id, uint8_t channel, const MappingEntry &entry) {
    Port &port = call.port();
    NodeRecord *node = &call.node();
    const uint8_t node_id = call.id();
    // Element 0 of the record's mapping arrays is not an entry, and 0 is the
    // sentinels' COB-ID.
    if (cob_id == 0 || !IsCarriableId(cob_id) || channel < 1 || channel > kMaxMapped) return DOV_ERR_ARGUMENT;
    const PdoDirection direction = DirectionOf(rx_tx_type);
    PdoList &list = ListOf(*node, direction);

    PdoRecord *pdo = nullptr;
    std::optional<PdoNumberChoice> choice;
    uint16_t number = 0;
    uint8_t count = 0;
    {
        std::lock_guard lock(port.lists_mutex());
        auto found = FindPdo(list, cob_id);
        if (!fits(found != list.end() ? &*found : nullptr, channel, entry)) return DOV_ERR_ARGUMENT;
        if (found != list.end()) {
            pdo = &*found;
            number = pdo->PdoNumber();
            count = pdo->MapCount();
        } else {
            choice = ChoosePdoNumber(*node, direction);
            if (!choice) return DOV_ERR_NO_PDO_NUMBER;
            number = choice->Number;
        }
    }
    const PdoObjects objects = ObjectsOf(direction);
    const uint16_t mapping = static_cast<uint16_t>(objects.MappingBase + number);
    // CiA 301 order: the PDO not valid, its mapping off, the entry, the
    // mapping on, the PDO valid again. A refusal puts back what was there.
    PdoChange change(port, node_id, static_cast<uint16_t>(objects.CommunicationBase + number));
    bool refused = false;
    const auto refusal = [&change] {
        change.Undo();
        return uint16_t{DOV_ERR_PDO_MAPPING};
    };
    if (uint16_t code = change.Disable(refused)) return code;
    if (refused) return DOV_ERR_PDO_MAPPING;

    if (pdo == nullptr) {
        // A new COB-ID: the node's PDO stays not valid and its mapping off
        // until the PDO is installed.
        if (uint16_t code = change.Write(kDownloadExpedited1, mapping, 0, 0, refused)) return code;
        if (refused) return refusal();
        if (uint16_t code = change.Write(kDownloadExpedited4, mapping, channel, EntryValue(entry), refused)) return code;
        if (refused) return refusal();
        PdoRecord record;
        record.CobId = cob_id;
        record.PdoNumber() = number;
        StoreEntry(record, channel, entry);
        std::lock_guard lock(port.lists_mutex());
        LinkChosenPdo(list, *choice, record);
        return DOV_OK;
    }

    // A known PDO: its mapping is off only around the write of the entry, and
    // on again with the recorded count.
    if (count != 0) {
        if (uint16_t code = change.Write(kDownloadExpedited1, mapping, 0, 0, refused)) return code;
        if (refused) return refusal();
    }
    if (uint16_t code = change.Write(kDownloadExpedited4, mapping, channel, EntryValue(entry), refused)) return code;
    if (refused) return refusal();
    if (count != 0) {
        if (uint16_t code = change.Write(kDownloadExpedited1, mapping, 0, count, refused)) return code;
        if (refused) return refusal();
    }
    if ((change.EntryBefore() & kPdoNotValid) == 0) {
        if (uint16_t code = change.Enable(change.EntryBefore(), refused)) return code;
        if (refused) return refusal();
    }
    std::lock_guard lock(port.lists_mutex());
    StoreEntry(*pdo, channel, entry);
    pdo->TotalLength() = pdo->MappedLength();
    return DOV_OK;
}

uint16_t RemovePdo(NodeCall call, uint32_t cob_id) {
    Port &port = call.port();
    NodeRecord *node = &call.node();
    const uint8_t node_id = call.id();

    std::optional<RegistryEntry> registered;
    {
        std::lock_guard lock(port.lists_mutex());
        if (const RegistryEntry *entry = port.registry().find(cob_id)) registered = *entry;
    }
    PdoDirection direction{};
    if (!registered || !PdoDirectionOfKind(registered->Kind, direction) || registered->OwnerOrCount != node_id)
        return DOV_ERR_PDO_NOT_REGISTERED;
    // The PDO number comes from the registry kind.
    const PdoObjects objects = ObjectsOf(direction);
    const uint16_t number = static_cast<uint16_t>(registered->Kind - objects.KindBase);
    const uint16_t communication = static_cast<uint16_t>(objects.CommunicationBase + number);
    const uint16_t mapping = static_cast<uint16_t>(objects.MappingBase + number);

    // CiA 301 order: the PDO not valid, then its mapping cleared; a refused
    // clear makes the PDO valid again as it was.
    PdoChange change(port, node_id, communication);
    bool refused = false;
    if (uint16_t code = change.Disable(refused)) return code;
    if (refused) return DOV_ERR_PDO_DISABLE;
    if (uint16_t code = change.Write(kDownloadExpedited1, mapping, 0, 0, refused)) return code;
    if (refused) {
        change.Undo();
        return DOV_ERR_PDO_MAPPING;
    }

    // The receive loop drops the COB-ID from here on.
    ReleaseCobId(port, cob_id);
    std::lock_guard lock(port.lists_mutex());
    PdoList &list = ListOf(*node, direction);
    if (auto pdo = FindPdo(list, cob_id); pdo != list.end()) list.erase(pdo);
    return DOV_OK;
}

} // namespace tarnvik

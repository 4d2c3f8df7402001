#include "master/registry/pdo_mapping.h"

#include <mutex>
#include <optional>

#include "master/registry/pdo_install.h"
#include "master/registry/pdo_parameters.h"
#include "master/runtime/entry_checks.h"
#include "master/runtime/master_record.h"

namespace tarnvik {
namespace {

void StoreEntry(PdoRecord &pdo, uint8_t channel, const MappingEntry &entry) {
    pdo.MapLength[channel] = entry[0] / 8;
    pdo.MapSubIndex[channel] = entry[1];
    pdo.MapIndex[channel] = static_cast<uint16_t>(entry[2] | (entry[3] << 8));
}

FrameData EntryRequest(uint16_t mapping, uint8_t channel, const MappingEntry &entry) {
    return {kWrite4,  static_cast<uint8_t>(mapping & 0xFF), static_cast<uint8_t>(mapping >> 8), channel,
            entry[0], entry[1],
            entry[2], entry[3]};
}
} // namespace

uint16_t MapPdo(PortAddress address, uint8_t node_id, uint8_t rx_tx_type, uint32_t cob_id, uint8_t channel,
                const MappingEntry &entry) {
    PortMaster *master = nullptr;
    NodeRecord *node = nullptr;
    if (uint16_t code = EnterNode(address, node_id, ServiceClass::Sdo, master, node)) return code;
    // Element 0 of the record's mapping arrays is not an entry, and 0 is the
    // sentinels' COB-ID.
    if (cob_id == 0 || channel < 1 || channel > kMaxMapped) return DOV_ERR_ARGUMENT;
    const PdoDirection direction = DirectionOf(rx_tx_type);
    PdoList &list = ListOf(*node, direction);

    PdoRecord *pdo = nullptr;
    std::optional<PdoNumberChoice> choice;
    uint16_t number = 0;
    uint8_t count = 0;
    {
        std::lock_guard lock(master->ListsMutex);
        auto found = FindPdo(list, cob_id);
        if (found != list.end()) {
            pdo = &*found;
            number = pdo->PdoNumber();
            count = pdo->MapCount();
        } else {
            choice = ChoosePdoNumber(*node, direction);
            if (!choice) return DOV_ERR_NO_PDO_NUMBER;
            number = choice->number;
        }
    }
    const uint16_t mapping = static_cast<uint16_t>(ObjectsOf(direction).mapping_base + number);
    const FrameData mapping_off = ParameterRequest(kWrite1, mapping, 0, 0);
    bool aborted = false;

    if (pdo == nullptr) {
        // A new COB-ID: the node's mapping stays off until the PDO is installed.
        if (uint16_t code = WriteParameter(*master, address, node_id, mapping_off, 8, aborted)) return code;
        if (aborted) return DOV_ERR_PDO_MAPPING;
        if (uint16_t code = WriteParameter(*master, address, node_id, EntryRequest(mapping, channel, entry), 8,
                                           aborted))
            return code;
        if (aborted) return DOV_ERR_PDO_MAPPING;
        PdoRecord record;
        record.CobId = cob_id;
        record.PdoNumber() = number;
        StoreEntry(record, channel, entry);
        std::lock_guard lock(master->ListsMutex);
        LinkChosenPdo(list, *choice, record);
        return DOV_OK;
    }

    // A known PDO: its mapping is off only around the write of the entry.
    const FrameData mapping_on = ParameterRequest(kWrite1, mapping, 0, count);
    if (count != 0) {
        if (uint16_t code = WriteParameter(*master, address, node_id, mapping_off, 8, aborted)) return code;
        if (aborted) return DOV_ERR_PDO_MAPPING;
    }
    if (uint16_t code = WriteParameter(*master, address, node_id, EntryRequest(mapping, channel, entry), 8, aborted))
        return code;
    if (aborted) {
        // The node keeps its old entry: give it back its count.
        if (count != 0) {
            if (uint16_t code = WriteParameter(*master, address, node_id, mapping_on, 8, aborted)) return code;
        }
        return DOV_ERR_PDO_MAPPING;
    }
    if (count != 0) {
        if (uint16_t code = WriteParameter(*master, address, node_id, mapping_on, 8, aborted)) return code;
        if (aborted) return DOV_ERR_PDO_MAPPING;
    }
    std::lock_guard lock(master->ListsMutex);
    StoreEntry(*pdo, channel, entry);
    pdo->TotalLength() = MappedLength(*pdo);
    return DOV_OK;
}

uint16_t RemovePdo(PortAddress address, uint8_t node_id, uint32_t cob_id) {
    PortMaster *master = nullptr;
    NodeRecord *node = nullptr;
    if (uint16_t code = EnterNode(address, node_id, ServiceClass::Sdo, master, node)) return code;

    std::optional<RegistryEntry> registered;
    {
        std::lock_guard lock(master->ListsMutex);
        if (const RegistryEntry *entry = FindCobId(master->Registry, cob_id)) registered = *entry;
    }
    PdoDirection direction{};
    if (!registered || !PdoDirectionOfKind(registered->Kind, direction) || registered->OwnerOrCount != node_id)
        return DOV_ERR_PDO_NOT_REGISTERED;
    // The PDO number comes from the registry kind.
    const PdoObjects objects = ObjectsOf(direction);
    const uint16_t number = static_cast<uint16_t>(registered->Kind - objects.kind_base);
    const uint16_t communication = static_cast<uint16_t>(objects.communication_base + number);
    const uint16_t mapping = static_cast<uint16_t>(objects.mapping_base + number);

    bool aborted = false;
    if (uint16_t code = WriteParameter(*master, address, node_id,
                                       ParameterRequest(kWrite4, communication, 1, kPdoNotValid), 8, aborted))
        return code;
    if (aborted) return DOV_ERR_PDO_DISABLE;
    // The mapping clear goes out with 5 data bytes.
    if (uint16_t code = WriteParameter(*master, address, node_id, ParameterRequest(kWrite1, mapping, 0, 0), 5, aborted))
        return code;
    if (aborted) return DOV_ERR_PDO_MAPPING;

    // The receive loop drops the COB-ID from here on.
    ReleaseCobId(*master, cob_id);
    std::lock_guard lock(master->ListsMutex);
    PdoList &list = ListOf(*node, direction);
    if (auto pdo = FindPdo(list, cob_id); pdo != list.end()) list.erase(pdo);
    return DOV_OK;
}

} // namespace tarnvik

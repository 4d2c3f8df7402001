#include "master/registry/pdo_install.h"

#include <mutex>

#include "master/registry/pdo_change.h"
#include "master/runtime/port_records.h"
#include "master/sdo/sdo_exchange.h"

namespace tarnvik {
namespace {

// A registered PDO whose record discovery never linked (it stopped between
// registering the COB-ID and reading the mapping) gets one in number order.
PdoRecord &LinkInNumberOrder(PdoList &list, uint32_t cob_id, uint16_t number) {
    auto place = std::next(list.begin());
    while (place != list.end() && place->PdoNumber() <= number) ++place;
    PdoRecord record;
    record.CobId = cob_id;
    record.Valid = 1;
    record.PdoNumber() = number;
    return *list.insert(place, record);
}

// The identifier as the communication parameter holds it.
uint32_t CobIdValue(uint32_t cob_id) { return FormatOf(cob_id) ? cob_id | kPdoExtendedId : cob_id; }
} // namespace

std::optional<PdoNumberChoice> ChoosePdoNumber(NodeRecord &node, PdoDirection direction) {
    PdoList &list = ListOf(node, direction);
    if (list.empty()) return std::nullopt;
    auto run_end = list.begin();  // the sentinel while the run is empty
    uint16_t next_number = 0;
    for (auto pdo = std::next(list.begin()); pdo != list.end() && pdo->PdoNumber() == next_number; ++pdo) {
        run_end = pdo;
        ++next_number;
    }
    if (next_number < CountOf(node, direction)) return PdoNumberChoice{next_number, run_end, false};
    for (auto pdo = std::next(list.begin()); pdo != list.end(); ++pdo) {
        if (pdo->Valid == 0) return PdoNumberChoice{pdo->PdoNumber(), pdo, true};
    }
    return std::nullopt;
}

PdoRecord &LinkChosenPdo(PdoList &list, const PdoNumberChoice &choice, const PdoRecord &record) {
    auto linked = list.insert(std::next(choice.After), record);
    // The disabled record described what the node's PDO held before; the new
    // record is what it holds now. Keeping both would hand the same number out
    // again and leave two records for one PDO of the node.
    if (choice.TakesOver) list.erase(choice.After);
    return *linked;
}

uint16_t InstallPdo(NodeCall call, const PdoSettings &settings) {
    Port &port = call.port();
    NodeRecord *node = &call.node();
    const uint8_t node_id = call.id();
    // 0 is the COB-ID of the list and registry sentinels, never a PDO's; bits
    // above 28 are flags of the communication parameter, not identifier bits.
    if (settings.CobId == 0 || !IsCarriableId(settings.CobId)) return DOV_ERR_ARGUMENT;
    const PdoDirection direction = DirectionOf(settings.RxTxType);
    const PdoObjects objects = ObjectsOf(direction);
    PdoList &list = ListOf(*node, direction);
    const uint32_t cob_id = settings.CobId;

    std::optional<RegistryEntry> registered;
    {
        std::lock_guard lock(port.lists_mutex());
        if (const RegistryEntry *entry = port.registry().find(cob_id)) registered = *entry;
    }

    PdoRecord *pdo = nullptr;  // the record of a PDO the list knows
    std::optional<PdoNumberChoice> choice;
    uint16_t number = 0;
    if (registered) {
        // Re-installation: the PDO keeps its number.
        if (registered->OwnerOrCount != node_id) return DOV_ERR_PDO_COBID_REFUSED;
        PdoDirection kind_direction{};
        if (!PdoDirectionOfKind(registered->Kind, kind_direction) || kind_direction != direction)
            return direction == PdoDirection::Receive ? DOV_ERR_NOT_RX_PDO : DOV_ERR_NOT_TX_PDO;
        std::lock_guard lock(port.lists_mutex());
        auto found = FindPdo(list, cob_id);
        pdo = found != list.end()
                  ? &*found
                  : &LinkInNumberOrder(list, cob_id, static_cast<uint16_t>(registered->Kind - objects.KindBase));
        number = pdo->PdoNumber();
    } else {
        std::lock_guard lock(port.lists_mutex());
        auto found = FindPdo(list, cob_id);
        if (found != list.end()) {
            pdo = &*found;  // disabled on the node, or prepared by the mapping service
            number = pdo->PdoNumber();
        } else {
            choice = ChoosePdoNumber(*node, direction);
            if (!choice) return DOV_ERR_NO_PDO_NUMBER;
            number = choice->Number;
        }
    }

    // CiA 301 order: not valid first, then the count and the communication
    // parameters, valid again last. A refusal puts back what was there.
    const uint16_t communication = static_cast<uint16_t>(objects.CommunicationBase + number);
    const uint16_t mapping = static_cast<uint16_t>(objects.MappingBase + number);
    PdoChange change(port, node_id, communication);
    bool refused = false;
    if (uint16_t code = change.Disable(refused)) return code;
    if (refused) return DOV_ERR_PDO_COBID_REFUSED;
    // The count goes to the node even when it is too large for the record.
    if (uint16_t code = change.Write(kDownloadExpedited1, mapping, 0, settings.EnableChannel, refused)) return code;
    if (refused || settings.EnableChannel > kMaxMapped) {
        change.Undo();
        return DOV_ERR_PDO_MAP_COUNT;
    }
    // The node's refusals of these three are not reported: many devices have
    // fixed transmission types or no inhibit time or event timer.
    if (uint16_t code = change.Write(kDownloadExpedited1, communication, 2, settings.TransmitType, refused)) return code;
    if (uint16_t code = change.Write(kDownloadExpedited2, communication, 3, settings.InhibitTime, refused)) return code;
    if (uint16_t code = change.Write(kDownloadExpedited2, communication, 5, settings.EventTimer, refused)) return code;
    // Valid with the COB-ID; the node's "no remote request" flag stays as it was.
    const uint32_t entry = (change.EntryBefore() & kPdoNoRemote) | CobIdValue(cob_id);
    if (uint16_t code = change.Enable(entry, refused)) return code;
    if (refused) {
        change.Undo();
        return DOV_ERR_PDO_COBID_REFUSED;
    }

    if (!registered) {
        if (uint16_t code = RegisterCobId(port, node_id, static_cast<uint16_t>(objects.KindBase + number), cob_id))
            return code;
    }
    std::lock_guard lock(port.lists_mutex());
    if (pdo == nullptr) {
        PdoRecord record;
        record.CobId = cob_id;
        record.PdoNumber() = number;
        pdo = &LinkChosenPdo(list, *choice, record);
    }
    pdo->Valid = 1;
    pdo->MapCount() = settings.EnableChannel;
    pdo->TotalLength() = pdo->MappedLength();
    return DOV_OK;
}

} // namespace tarnvik

#include "master/registry/pdo_scan.h"

#include <algorithm>
#include <mutex>

#include "master/registry/node_membership.h"
#include "master/runtime/master_record.h"
#include "master/sdo/sdo_exchange.h"

namespace tarnvik {
namespace {
constexpr unsigned kMaxMapped = 8;

// Reads the mapping entries up to the first empty one (or an abort). The
// entries' lengths are whole bytes, rounded down.
uint16_t read_mapping(PortMaster &master, PortAddress address, uint8_t node_id, uint16_t mapping_index,
                      PdoRecord &pdo, bool &aborted_count) {
    DOV_Msg response;
    if (uint16_t code = UploadObject(master, address, node_id, mapping_index, 0, response)) return code;
    aborted_count = response.Data[0] == kSdoAbort;
    // The record holds at most eight mapped objects.
    pdo.MapCount() = aborted_count ? 0 : std::min<uint8_t>(response.Data[4], kMaxMapped);
    for (uint8_t i = 1; i <= kMaxMapped; ++i) {
        if (uint16_t code = UploadObject(master, address, node_id, mapping_index, i, response)) return code;
        if (response.Data[0] == kSdoAbort || response.Data[4] == 0) break;
        pdo.MapIndex[i] = static_cast<uint16_t>(response.Data[6] | (response.Data[7] << 8));
        pdo.MapSubIndex[i] = response.Data[5];
        pdo.MapLength[i] = response.Data[4] / 8;
    }
    return DOV_OK;
}
} // namespace

PdoObjects ObjectsOf(PdoDirection direction) {
    return direction == PdoDirection::Receive ? PdoObjects{0x1400, 0x1600, kKindRxPdo}
                                              : PdoObjects{0x1800, 0x1A00, kKindTxPdo};
}

uint16_t ScanPdos(PortMaster &master, PortAddress address, NodeRecord &node, PdoDirection direction) {
    const PdoObjects objects = ObjectsOf(direction);
    PdoList &list = direction == PdoDirection::Receive ? node.RxPdoList : node.TxPdoList;
    uint16_t &count = direction == PdoDirection::Receive ? node.RxPdoCount : node.TxPdoCount;
    unsigned number = 0;
    for (; number < kPdoNumbers; ++number) {
        DOV_Msg response;
        if (uint16_t code = UploadObject(master, address, node.NodeId,
                                         static_cast<uint16_t>(objects.communication_base + number), 1, response))
            return code;
        const uint32_t cob_id = ReadCobIdObject(response, objects.kind_base);
        if (cob_id == 0) {
            if (response.Data[0] == kSdoAbort) break;  // no such PDO: the scan ends
            continue;                                   // a PDO without COB-ID gets no record
        }
        PdoRecord pdo;
        pdo.CobId = cob_id;
        pdo.PdoNumber() = static_cast<uint16_t>(number);
        if ((ResponseValue(response) & (1u << 31)) == 0) {
            if (uint16_t code = RegisterCobId(master, node.NodeId, static_cast<uint16_t>(objects.kind_base + number),
                                              cob_id))
                return code;
            pdo.Valid = 1;
        }
        bool mapping_aborted = false;
        const uint16_t mapping_read = read_mapping(master, address, node.NodeId,
                                                   static_cast<uint16_t>(objects.mapping_base + number), pdo,
                                                   mapping_aborted);
        if (mapping_read != DOV_OK) {
            // Keep what was learnt: a registered PDO always has its record.
            std::lock_guard lock(master.ListsMutex);
            list.push_back(pdo);
            return mapping_read;
        }
        if (pdo.Valid) {
            unsigned total = 0;
            for (unsigned i = 1; i <= pdo.MapCount(); ++i) total += pdo.MapLength[i];
            pdo.TotalLength() = static_cast<uint8_t>(total);
        }
        {
            std::lock_guard lock(master.ListsMutex);
            list.push_back(pdo);
        }
        if (mapping_aborted) break;  // the scan ends here; the count stays at this PDO's number
    }
    count = static_cast<uint16_t>(number);
    return DOV_OK;
}

} // namespace tarnvik

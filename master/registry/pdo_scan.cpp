#include "master/registry/pdo_scan.h"

#include <algorithm>
#include <mutex>

#include "master/registry/node_membership.h"
#include "master/runtime/port.h"
#include "master/runtime/port_records.h"
#include "master/sdo/sdo_exchange.h"

namespace tarnvik {
namespace {
// Reads the mapping entries up to the first empty one (or an abort). The
// entries' lengths are whole bytes, rounded down.
uint16_t read_mapping(Port &port, uint8_t node_id, uint16_t mapping_index, PdoRecord &pdo, bool &aborted_count) {
    DOV_Msg response;
    if (uint16_t code = UploadObject(port, node_id, mapping_index, 0, response)) return code;
    aborted_count = response.Data[0] == kSdoAbort;
    // The record holds at most eight mapped objects.
    pdo.MapCount() = aborted_count ? 0 : std::min<uint8_t>(response.Data[4], kMaxMapped);
    for (uint8_t i = 1; i <= kMaxMapped; ++i) {
        if (uint16_t code = UploadObject(port, node_id, mapping_index, i, response)) return code;
        if (response.Data[0] == kSdoAbort || response.Data[4] == 0) break;
        pdo.MapIndex[i] = ReadLe16(response.Data + 6);
        pdo.MapSubIndex[i] = response.Data[5];
        pdo.MapLength[i] = response.Data[4] / 8;
    }
    return DOV_OK;
}
} // namespace

uint16_t ScanPdos(Port &port, NodeRecord &node, PdoDirection direction) {
    const PdoObjects objects = ObjectsOf(direction);
    PdoList &list = ListOf(node, direction);
    unsigned number = 0;
    for (; number < kPdoNumbers; ++number) {
        DOV_Msg response;
        if (uint16_t code = UploadObject(port, node.NodeId, static_cast<uint16_t>(objects.CommunicationBase + number),
                                         1, response))
            return code;
        const uint32_t cob_id = ReadCobIdObject(response, objects.KindBase);
        if (cob_id == 0) {
            if (response.Data[0] == kSdoAbort) break;  // no such PDO: the scan ends
            continue;                                   // a PDO without COB-ID gets no record
        }
        PdoRecord pdo;
        pdo.CobId = cob_id;
        pdo.PdoNumber() = static_cast<uint16_t>(number);
        if ((ResponseValue(response) & kPdoNotValid) == 0) {
            if (uint16_t code = RegisterCobId(port, node.NodeId, static_cast<uint16_t>(objects.KindBase + number),
                                              cob_id))
                return code;
            pdo.Valid = 1;
        }
        bool mapping_aborted = false;
        const uint16_t mapping_read = read_mapping(
            port, node.NodeId, static_cast<uint16_t>(objects.MappingBase + number), pdo, mapping_aborted);
        if (mapping_read != DOV_OK) {
            // Keep what was learnt: a registered PDO always has its record.
            std::lock_guard lock(port.lists_mutex());
            list.push_back(pdo);
            return mapping_read;
        }
        // A node that maps more than a frame carries gets the frame's eight bytes.
        if (pdo.Valid) pdo.TotalLength() = pdo.MappedLength();
        {
            std::lock_guard lock(port.lists_mutex());
            list.push_back(pdo);
        }
        if (mapping_aborted) break;  // the scan ends here; the count stays at this PDO's number
    }
    CountOf(node, direction) = static_cast<uint16_t>(number);
    return DOV_OK;
}

} // namespace tarnvik

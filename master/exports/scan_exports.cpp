// Finding the nodes of a port: DOV_ScanNodes.
#include <array>
#include <cstring>
#include <vector>

#include "master/exports/export_guard.h"
#include "master/network/node_scan.h"

using namespace tarnvik;

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_ScanNodes(uint8_t *pa, const uint8_t *NodeIDs, uint8_t Count, uint16_t TimeoutMs,
                                           uint8_t *Found) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (Found == nullptr) return DOV_ERR_NULL_POINTER;
        std::vector<uint8_t> ids;
        if (NodeIDs == nullptr) {
            for (uint8_t id = 1; id <= kMaxNodeId; ++id) ids.push_back(id);
        } else {
            if (Count == 0) return DOV_ERR_ARGUMENT;
            ids.assign(NodeIDs, NodeIDs + Count);
            for (uint8_t id : ids)
                if (!IsSlaveId(id)) return DOV_ERR_NODE_ID;
        }
        return RunPortService(port, [&]() -> uint16_t {
            ScanResults found;
            const uint16_t code = ScanNodes(port, ids, TimeoutMs, found);
            std::memset(Found, 0, DOV_SCAN_RECORDS * DOV_SCAN_RECORD_SIZE);
            for (uint8_t id = 1; id <= kMaxNodeId; ++id) {
                uint8_t *record = Found + id * DOV_SCAN_RECORD_SIZE;
                record[0] = found[id].Answers;
                record[1] = found[id].State;
                PutLe32(record + 4, found[id].DeviceType);
            }
            return code;
        });
    });
}

} // extern "C"

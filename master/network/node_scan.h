// Finding the nodes on a port: every id asked at once, by a guarding request
// and an SDO upload of its device type (0x1000), the answers collected for
// one time-out. A node is there when it answers either, or when a heartbeat
// or boot-up of it passes meanwhile. The master's node table is not changed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tarnvik/tarnvik.h"

namespace tarnvik {

class Port;

// What the scan learnt of one id: the bytes of its 8-byte record in
// DOV_ScanNodes.
struct NodeFound {
    uint8_t Answers = 0;     // DOV_SCAN_* bits
    uint8_t State = 0xFF;    // the NMT state an error control frame reported (0xFF: none came)
    uint32_t DeviceType = 0; // from the SDO answer (0 without one)
};

using ScanResults = std::array<NodeFound, 128>;  // by node id; entry 0 unused

// Probes `ids` (each 1..127) and waits `timeout_ms` on the port's clock
// after the last request went out, or until every id answered its upload.
// The caller holds the port's service lock (no SDO exchange runs). 0 or the
// first transmit failure of the driver (the answers so far are kept).
uint16_t ScanNodes(Port &port, const std::vector<uint8_t> &ids, uint32_t timeout_ms, ScanResults &found);

} // namespace tarnvik

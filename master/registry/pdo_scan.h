// Discovery of a node's PDOs: reading the communication and mapping
// parameters of every PDO the node has in one direction.
#pragma once

#include <cstdint>

#include "master/runtime/port_address.h"

namespace tarnvik {

struct PortMaster;
struct NodeRecord;

enum class PdoDirection { Receive, Transmit };

struct PdoObjects {
    uint16_t communication_base;  // 0x1400 / 0x1800
    uint16_t mapping_base;        // 0x1600 / 0x1A00
    uint16_t kind_base;           // registry kind of PDO 0
};

PdoObjects ObjectsOf(PdoDirection direction);

// PDO numbers the registry kinds can name.
inline constexpr unsigned kPdoNumbers = 512;

// Reads PDO 0, 1, ... until the node aborts the read that ends the scan, and
// records each PDO with a COB-ID in the node's list of that direction.
// 0, 70, 100 or a driver code.
uint16_t ScanPdos(PortMaster &master, PortAddress address, NodeRecord &node, PdoDirection direction);

} // namespace tarnvik

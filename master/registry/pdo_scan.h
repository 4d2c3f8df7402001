// Discovery of a node's PDOs: reading the communication and mapping
// parameters of every PDO the node has in one direction.
#pragma once

#include <cstdint>

#include "master/registry/pdo_parameters.h"

namespace tarnvik {

class Port;

// Reads PDO 0, 1, ... until the node aborts the read that ends the scan, and
// records each PDO with a COB-ID in the node's list of that direction.
// 0, 70, 100 or a driver code.
uint16_t ScanPdos(Port &port, NodeRecord &node, PdoDirection direction);

} // namespace tarnvik

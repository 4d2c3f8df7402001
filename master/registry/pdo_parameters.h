// What installation, mapping and removal of PDOs share: the objects and list
// of each direction, finding a PDO record, and the SDO writes of a node's PDO
// parameters.
#pragma once

#include <cstdint>

#include "master/registry/node_table.h"
#include "master/registry/pdo_scan.h"
#include "master/runtime/frame.h"
#include "master/runtime/port_address.h"

namespace tarnvik {

struct PortMaster;

// RxTxType 0 is one of the node's receive PDOs, anything else a transmit PDO.
inline PdoDirection DirectionOf(uint8_t rx_tx_type) {
    return rx_tx_type == 0 ? PdoDirection::Receive : PdoDirection::Transmit;
}

inline PdoList &ListOf(NodeRecord &node, PdoDirection direction) {
    return direction == PdoDirection::Receive ? node.RxPdoList : node.TxPdoList;
}

// The number of PDOs of that direction that discovery found on the node.
inline uint16_t CountOf(const NodeRecord &node, PdoDirection direction) {
    return direction == PdoDirection::Receive ? node.RxPdoCount : node.TxPdoCount;
}

// The direction whose registry kinds hold `kind`, if it is a PDO kind.
bool PdoDirectionOfKind(uint16_t kind, PdoDirection &direction);

// The PDO record of `list` with that COB-ID, never the sentinel; end() when
// there is none. The caller holds the lists lock or is the only thread that
// changes the list.
PdoList::iterator FindPdo(PdoList &list, uint32_t cob_id);

// Sum of the lengths of mapped objects 1..MapCount, as the PDO's DLC.
uint8_t MappedLength(PdoRecord &pdo);

// Bit 31 of a COB-ID entry: the PDO is not valid.
inline constexpr uint32_t kPdoNotValid = 1u << 31;

// Mapped objects a PDO record holds.
inline constexpr uint8_t kMaxMapped = 8;

// SDO download command bytes of an expedited write of 4, 2 and 1 bytes.
inline constexpr uint8_t kWrite4 = 0x23;
inline constexpr uint8_t kWrite2 = 0x2B;
inline constexpr uint8_t kWrite1 = 0x2F;

// D4..D7 of an expedited write, low byte first.
inline FrameData ParameterRequest(uint8_t command, uint16_t index, uint8_t sub_index, uint32_t value) {
    return {command,
            static_cast<uint8_t>(index & 0xFF),
            static_cast<uint8_t>(index >> 8),
            sub_index,
            static_cast<uint8_t>(value),
            static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// Sends one SDO request to the node and waits for its answer with the port's
// SDO time-out. 0 with `aborted` telling whether the node aborted, or 100, or
// the driver's code.
uint16_t WriteParameter(PortMaster &master, PortAddress address, uint8_t node_id, const FrameData &request,
                        uint8_t dlc, bool &aborted);

} // namespace tarnvik

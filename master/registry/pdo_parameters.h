// What discovery, installation, mapping, removal and exchange of PDOs share:
// the objects and list of each direction and finding a PDO record.
#pragma once

#include <cstdint>

#include "canopen/frame.h"
#include "master/runtime/cob_registry.h"
#include "master/runtime/node_table.h"

namespace tarnvik {

enum class PdoDirection { Receive, Transmit };

struct PdoObjects {
    uint16_t CommunicationBase;  // 0x1400 / 0x1800
    uint16_t MappingBase;        // 0x1600 / 0x1A00
    uint16_t KindBase;           // registry kind of PDO 0
};

constexpr PdoObjects ObjectsOf(PdoDirection direction) {
    return direction == PdoDirection::Receive ? PdoObjects{0x1400, 0x1600, kKindRxPdo}
                                              : PdoObjects{0x1800, 0x1A00, kKindTxPdo};
}

// RxTxType 0 is one of the node's receive PDOs, anything else a transmit PDO.
inline PdoDirection DirectionOf(uint8_t rx_tx_type) {
    return rx_tx_type == 0 ? PdoDirection::Receive : PdoDirection::Transmit;
}

inline PdoList &ListOf(NodeRecord &node, PdoDirection direction) {
    return direction == PdoDirection::Receive ? node.RxPdoList : node.TxPdoList;
}

// The number of PDOs of that direction that discovery found on the node.
inline uint16_t &CountOf(NodeRecord &node, PdoDirection direction) {
    return direction == PdoDirection::Receive ? node.RxPdoCount : node.TxPdoCount;
}

// The direction whose registry kinds hold `kind`, if it is a PDO kind.
bool PdoDirectionOfKind(uint16_t kind, PdoDirection &direction);

// The PDO record of `list` with that COB-ID, never the sentinel; end() when
// there is none. The caller holds the lists lock or is the only thread that
// changes the list.
PdoList::iterator FindPdo(PdoList &list, uint32_t cob_id);

// Bit 31 of a COB-ID entry: the PDO is not valid. Bit 30: no remote request
// allowed (transmit PDOs). Bit 29: 29-bit identifier.
inline constexpr uint32_t kPdoNotValid = 1u << 31;
inline constexpr uint32_t kPdoNoRemote = canopen::kCobIdBit30;
inline constexpr uint32_t kPdoExtendedId = 1u << 29;

// Bits a mapped object may have, and that one PDO carries in all.
inline constexpr unsigned kMaxPdoBits = kMaxPdoBytes * 8;

} // namespace tarnvik

// Installing a node's PDO for a COB-ID: the PDO number it gets, its
// communication parameter and mapped-object count written over SDO, and its
// registration so that the receive loop accepts it.
#pragma once

#include <cstdint>
#include <optional>

#include "master/registry/pdo_parameters.h"
#include "master/runtime/node_call.h"

namespace tarnvik {

// Where a new PDO record goes: its PDO number and the record it is linked
// after. `takes_over` says that `after` is a disabled record whose number the
// new record takes; the new record then replaces it.
struct PdoNumberChoice {
    uint16_t Number = 0;
    PdoList::iterator After;
    bool TakesOver = false;
};

// The lowest number of the unbroken run 0, 1, 2, ... at the head of the list
// when it lies below the node's PDO count; else the number of the first
// disabled record; nothing when neither exists. The caller holds the lists
// lock or is the only thread that changes the node's lists.
std::optional<PdoNumberChoice> ChoosePdoNumber(NodeRecord &node, PdoDirection direction);

// Links `record` at the chosen place (replacing the record it takes over) and
// returns the linked record. The caller holds the lists lock.
PdoRecord &LinkChosenPdo(PdoList &list, const PdoNumberChoice &choice, const PdoRecord &record);

struct PdoSettings {
    uint8_t RxTxType = 0;  // 0: a receive PDO of the node, else a transmit PDO
    uint32_t CobId = 0;
    uint8_t TransmitType = 0;
    uint16_t InhibitTime = 0;
    uint16_t EventTimer = 0;
    uint8_t EnableChannel = 0;  // number of mapped objects, 0..8
};

// Installs the PDO, or re-configures one already installed with that COB-ID,
// in the CiA 301 order: the PDO not valid, the mapped-object count,
// transmission type, inhibit time and event timer, then the PDO valid with
// the COB-ID (the node's "no remote request" flag kept). When the node
// refuses a step that counts (the disable, the count, the enable), what was
// written is put back: the node keeps its old PDO and the record stays as it
// was. 0, 74, 75 (refused disable or enable), 79, 80, 81 (count refused or
// above 8), 100, 124 (COB-ID 0, or one that no frame can carry; nothing
// sent), 125, 70 or a driver code.
uint16_t InstallPdo(NodeCall call, const PdoSettings &settings);

} // namespace tarnvik

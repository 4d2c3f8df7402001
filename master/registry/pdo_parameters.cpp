#include "master/registry/pdo_parameters.h"

namespace tarnvik {

bool PdoDirectionOfKind(uint16_t kind, PdoDirection &direction) {
    if (kind >= kKindRxPdo && kind < kKindRxPdo + kPdoNumbers) {
        direction = PdoDirection::Receive;
        return true;
    }
    if (kind >= kKindTxPdo && kind < kKindTxPdo + kPdoNumbers) {
        direction = PdoDirection::Transmit;
        return true;
    }
    return false;
}

PdoList::iterator FindPdo(PdoList &list, uint32_t cob_id) {
    if (list.empty()) return list.end();
    for (auto pdo = std::next(list.begin()); pdo != list.end(); ++pdo) {
        if (pdo->CobId == cob_id) return pdo;
    }
    return list.end();
}

} // namespace tarnvik

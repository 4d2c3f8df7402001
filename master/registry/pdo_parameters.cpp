#include "master/registry/pdo_parameters.h"

#include "master/runtime/cob_registry.h"
#include "master/runtime/master_record.h"
#include "master/sdo/sdo_exchange.h"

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

uint8_t MappedLength(PdoRecord &pdo) {
    unsigned total = 0;
    for (unsigned i = 1; i <= pdo.MapCount() && i < pdo.MapLength.size(); ++i) total += pdo.MapLength[i];
    return static_cast<uint8_t>(total);
}

uint16_t WriteParameter(PortMaster &master, PortAddress address, uint8_t node_id, const FrameData &request,
                        uint8_t dlc, bool &aborted) {
    const uint16_t index = static_cast<uint16_t>(request[1] | (request[2] << 8));
    const SdoTransferContext context(address, node_id, index, request[3], master.SdoTimeout.load());
    FrameRecord frame;
    if (uint16_t code = context.Send(frame, dlc, request)) return code;
    DOV_Msg response;
    if (uint16_t code = WaitSdoResponse(frame, response, context.response_cob_id, context.timeout_ms)) return code;
    aborted = response.Data[0] == kSdoAbort;
    return DOV_OK;
}

} // namespace tarnvik

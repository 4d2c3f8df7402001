// Node guarding, heartbeat watch and emergency messages.
#include "master/exports/export_guard.h"
#include "master/network/emergency.h"
#include "master/network/guarding.h"
#include "master/network/heartbeat.h"

using namespace tarnvik;

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_NMTGuarding(uint8_t *pa, uint8_t NodeID, uint16_t GuardTime, uint8_t LifeTimeFactor,
                                             uint32_t GuardPeriod) {
    return RunPortExport(pa, [&](Port &port) {
        return RunNodeService(port, NodeID, ServiceClass::Sdo, [&](NodeCall call) {
            return NmtGuarding(call, GuardTime, LifeTimeFactor, GuardPeriod);
        });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_NMTHeartbeat(uint8_t *pa, uint8_t NodeID, uint16_t ProducerTime, uint16_t ConsumerTime) {
    return RunPortExport(pa, [&](Port &port) {
        return RunNodeService(port, NodeID, ServiceClass::Sdo,
                              [&](NodeCall call) { return NmtHeartbeat(call, ProducerTime, ConsumerTime); });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_ReadEMCY(uint8_t *pa, void *RData) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (RData == nullptr) return DOV_ERR_NULL_POINTER;
        return RunProcessData(port, EnterPort, [&] { return ReadEmcy(port, AsMsg(RData)); });
    });
}

} // extern "C"

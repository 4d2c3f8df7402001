// Master start and stop, and SYNC production.
#include "master/boot/network_boot.h"
#include "master/exports/export_guard.h"
#include "master/runtime/master_lifecycle.h"

using namespace tarnvik;

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_InitMaster(uint8_t *pa, uint8_t *Config, uint16_t wSDOTimeout) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (Config == nullptr) return DOV_ERR_NULL_POINTER;
        return RunLifecycle(port, [&] { return InitMaster(port, Config, wSDOTimeout); });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_ShutdownMaster(uint8_t *pa) {
    return RunPortExport(pa, [&](Port &port) {
        // The port's boot ends first: it takes the port's locks itself.
        (void)boot::StopBoot(port, "the master was shut down");
        return RunLifecycle(port, [&] { return ShutdownMaster(port); });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_SendSYNC(uint8_t *pa, uint32_t COBID, uint32_t SyncCycle) {
    return RunPortExport(pa, [&](Port &port) {
        // SendSync makes its own entry checks (it may create the SYNC thread).
        return RunProcessData(port, [](const Port &) -> uint16_t { return DOV_OK; },
                              [&] { return SendSync(port, COBID, SyncCycle); });
    });
}

} // extern "C"

// Raw frames beside the master's services: DOV_SendFrame, DOV_ListenFrames,
// DOV_ReceiveFrame. Process-data calls: they never wait for a node-level call.
#include "master/exports/export_guard.h"
#include "master/runtime/raw_frames.h"

using namespace tarnvik;

extern "C" {

DOV_EXPORT uint16_t DOV_CALL DOV_SendFrame(uint8_t *pa, const void *Msg) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (Msg == nullptr) return DOV_ERR_NULL_POINTER;
        const DOV_Msg &msg = *static_cast<const DOV_Msg *>(Msg);
        return RunProcessData(port, EnterPort, [&]() -> uint16_t {
            if (!IsSendableFrame(msg)) return DOV_ERR_ARGUMENT;
            return SendRawFrame(port, msg);
        });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_ListenFrames(uint8_t *pa, uint8_t Listen) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        return RunProcessData(port, EnterPort, [&]() -> uint16_t {
            ListenFrames(port, Listen != 0);
            return DOV_OK;
        });
    });
}

DOV_EXPORT uint16_t DOV_CALL DOV_ReceiveFrame(uint8_t *pa, void *RData, uint32_t TimeoutMs, uint32_t *Lost) {
    return RunPortExport(pa, [&](Port &port) -> uint16_t {
        if (RData == nullptr) return DOV_ERR_NULL_POINTER;
        // Read before the lifecycle lock: a stop that comes while this call
        // waits for it, or for a frame, ends the wait.
        const uint32_t lifecycle_calls = port.lifecycle_calls();
        return RunProcessData(port, EnterPort, [&]() -> uint16_t {
            DOV_Msg frame{};
            uint32_t lost = 0;
            const uint16_t code = ReceiveRawFrame(port, frame, TimeoutMs, lifecycle_calls, lost);
            if (Lost != nullptr) *Lost = lost;
            if (code == DOV_OK) AsMsg(RData) = frame;
            return code;
        });
    });
}

} // extern "C"

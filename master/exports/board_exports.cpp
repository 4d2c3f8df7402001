// Board-level exports.
#include "master/board/board_ops.h"
#include "master/boot/network_boot.h"
#include "master/exports/export_guard.h"

using namespace tarnvik;

extern "C" {

DOV_EXPORT float DOV_CALL DOV_GetVersion(void) { return 1.2f; }

DOV_EXPORT uint16_t DOV_CALL DOV_ActiveBoard(uint8_t BoardNo) {
    return RunExport([&] { return ActiveBoard(BoardNo); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_InitPort(uint8_t BoardNo, uint8_t Port, uint8_t *pa) {
    return RunExport([&] { return pa == nullptr ? uint16_t{DOV_ERR_NULL_POINTER} : InitPort(BoardNo, Port, pa); });
}

DOV_EXPORT uint16_t DOV_CALL DOV_CloseBoard(uint8_t BoardNo) {
    return RunExport([&] {
        // The boots of its ports end first: they take the ports' locks themselves.
        if (BoardNo < kBoardCount)
            for (uint8_t port = 1; port <= kPortsPerBoard; ++port)
                (void)boot::StopBoot(PortOf({BoardNo, port}), "the board was closed");
        return CloseBoard(BoardNo);
    });
}

} // extern "C"

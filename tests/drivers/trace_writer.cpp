// Writes a bus trace for tests/drivers/check_trace.py: run with
// ZANDREL_TRACE set, it sends every frame of the table from board 0 port 1
// to port 2 on one simulated bus, takes them off port 2, and closes the
// board, which flushes the trace. Prints the number of frames it sent.
#include <cstdio>
#include <cstdlib>

#include <zandrel/sim.h>

#include "frame_table.h"

int main() {
    using namespace zandrel::test;
    if (!std::getenv("ZANDREL_TRACE")) {
        std::fprintf(stderr, "set ZANDREL_TRACE\n");
        return 2;
    }
    const uint8_t config[9] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, DOV_BAUD_1M};
    if (CAN_ActiveBoard(0) || CAN_Init(0, 1) || CAN_Init(0, 2) || CAN_Config(0, 1, config) ||
        CAN_Config(0, 2, config) || ZSim_AttachPort(0, 2, ZSim_PortBus(0, 1)))
        return 3;
    const std::vector<DOV_Msg> table = FrameTable();
    for (const DOV_Msg &frame : table) {
        if (CAN_SendMsg(0, 1, &frame)) return 4;
        DOV_Msg received{};
        if (CAN_ReceiveMsg(0, 2, &received) || !SameRecord(received, frame)) return 5;
    }
    if (CAN_CloseBoard(0)) return 6;
    std::printf("%zu\n", table.size());
    return 0;
}

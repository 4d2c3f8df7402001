#include "master/board/board_ops.h"

#include "master/board/driver.h"
#include "master/runtime/master_lifecycle.h"
#include "master/runtime/port_address.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {

uint16_t ActiveBoard(uint8_t board) {
    const DriverTable &driver = Driver();
    if (uint16_t code = driver.CAN_ActiveBoard(board)) return code;
    return driver.CAN_InstallIrq(board);
}

uint16_t InitPort(uint8_t board, uint8_t port, uint8_t *port_address) {
    if (uint16_t code = Driver().CAN_Init(board, port)) return code;
    port_address[0] = board;
    port_address[1] = port;
    return DOV_OK;
}

uint16_t CloseBoard(uint8_t board) {
    const DriverTable &driver = Driver();
    if (driver.CAN_BoardIsActive(board) == 0) return DOV_OK;
    uint8_t irq_installed = 0;
    if (uint16_t code = driver.CAN_IrqStatus(board, &irq_installed)) return code;
    if (irq_installed != 0) {
        if (uint16_t code = driver.CAN_RemoveIrq(board)) return code;
    }
    // An active board above 7 has no slots to tear down.
    for (uint8_t port = 1; port <= 4; ++port) {
        const PortAddress address{board, port};
        if (!address.has_slot()) break;
        if (uint16_t code = TearDownSlot(address.slot())) return code;
    }
    return driver.CAN_CloseBoard(board);
}

} // namespace tarnvik

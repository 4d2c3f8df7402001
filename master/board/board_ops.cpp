#include "master/board/board_ops.h"

#include <mutex>
#include <shared_mutex>

#include "master/driver/driver.h"
#include "master/runtime/master_lifecycle.h"
#include "master/runtime/port.h"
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
    // An active board above 7 has no ports to end.
    for (uint8_t number = 1; board < kBoardCount && number <= kPortsPerBoard; ++number) {
        Port &port = PortOf(PortAddress{board, number});
        std::lock_guard service(port.service_mutex());
        std::unique_lock lifecycle(port.lifecycle_mutex());
        if (uint16_t code = EndPort(port)) return code;
    }
    return driver.CAN_CloseBoard(board);
}

} // namespace tarnvik

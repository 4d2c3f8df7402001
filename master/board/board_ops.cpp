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
    // Whatever the driver says about the board (inactive, or refusing to
    // remove its interrupt handling), the masters of its ports end here: a
    // board closed is a board whose workers are gone and whose records are
    // freed. Only the driver's part is left out when it failed.
    const bool active = driver.CAN_BoardIsActive(board) != 0;
    uint16_t driver_code = DOV_OK;
    if (active) {
        uint8_t irq_installed = 0;
        driver_code = driver.CAN_IrqStatus(board, &irq_installed);
        if (driver_code == DOV_OK && irq_installed != 0) driver_code = driver.CAN_RemoveIrq(board);
    }
    // An active board above 7 has no ports to end.
    for (uint8_t number = 1; board < kBoardCount && number <= kPortsPerBoard; ++number) {
        Port &port = PortOf(PortAddress{board, number});
        std::lock_guard service(port.service_mutex());
        std::unique_lock lifecycle(port.lifecycle_mutex());
        if (uint16_t code = EndPort(port)) return code;
    }
    if (!active) return DOV_OK;
    if (driver_code != DOV_OK) return driver_code;
    return driver.CAN_CloseBoard(board);
}

} // namespace tarnvik

#include "master/board/board_ops.h"

#include <array>
#include <mutex>

#include "master/driver/driver.h"
#include "master/runtime/master_lifecycle.h"
#include "master/runtime/port.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {
namespace {
// Holds the board's four ports as a closing needs them: the closing takes
// its place in each port's line of node-level calls at one moment, so that
// no call that comes after it on any of the ports runs first; then it waits
// for each port's running call, and for the process-data calls running
// then (the lifecycle locks). Released when the closing is done, driver
// included, so a call that waited finds the board closed.
class BoardPortsHeld {
public:
    explicit BoardPortsHeld(uint8_t board) {
        for (uint8_t number = 1; number <= kPortsPerBoard; ++number) ports_[number - 1] = &PortOf(PortAddress{board, number});
        std::array<platform::FairMutex::Turn, kPortsPerBoard> service_turns;
        {
            // Two closings joining the same lines in turn could each come
            // first on a different port and wait for each other.
            static std::mutex joining;
            std::lock_guard lock(joining);
            for (unsigned i = 0; i < kPortsPerBoard; ++i) ports_[i]->service_mutex().join(service_turns[i]);
        }
        for (unsigned i = 0; i < kPortsPerBoard; ++i) {
            ports_[i]->service_mutex().wait(service_turns[i]);
            ports_[i]->note_lifecycle_call(); // a DOV_ReceiveFrame waiting for a frame returns at once
        }
        std::array<platform::FairSharedMutex::Turn, kPortsPerBoard> lifecycle_turns;
        for (unsigned i = 0; i < kPortsPerBoard; ++i) ports_[i]->lifecycle_mutex().join(lifecycle_turns[i]);
        for (unsigned i = 0; i < kPortsPerBoard; ++i) ports_[i]->lifecycle_mutex().wait(lifecycle_turns[i]);
    }
    ~BoardPortsHeld() {
        for (Port *port : ports_) {
            port->lifecycle_mutex().unlock();
            port->service_mutex().unlock();
        }
    }
    BoardPortsHeld(const BoardPortsHeld &) = delete;
    BoardPortsHeld &operator=(const BoardPortsHeld &) = delete;

    // Ends the four ports' masters, up to the first that cannot be ended.
    uint16_t end_ports() {
        for (Port *port : ports_)
            if (uint16_t code = EndPort(*port)) return code;
        return DOV_OK;
    }

private:
    std::array<Port *, kPortsPerBoard> ports_{};
};

uint16_t CloseDriverBoard(const DriverTable &driver, uint8_t board, bool active, uint16_t driver_code) {
    if (!active) return DOV_OK;
    if (driver_code != DOV_OK) return driver_code;
    return driver.CAN_CloseBoard(board);
}
} // namespace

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
    if (board >= kBoardCount) return CloseDriverBoard(driver, board, active, driver_code);
    BoardPortsHeld ports(board);
    if (uint16_t code = ports.end_ports()) return code;
    return CloseDriverBoard(driver, board, active, driver_code);
}

} // namespace tarnvik

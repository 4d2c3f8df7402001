// The port entries that need no back end of their own (the receive FIFO,
// the interrupt flag, the status), the reception signal, and what the
// simulation control reads and injects at a port.
//
// Locking: every call runs under the port's lock (BoardTable::with_port),
// nothing else; a waiter on the reception signal sleeps on the port's
// condition without the lock, and is signalled after the lock is released.
#pragma once

#include <cstdint>

#include <zandrel/message_record.h>
#include <zandrel/sim.h>

#include "drivers/boards/board_table.h"

namespace zandrel::boards {

class PortEntries {
public:
    explicit PortEntries(BoardTable &table) : table_(table) {}

    uint16_t reset_port(uint8_t board, uint8_t port);
    uint16_t set_rx_irq(uint8_t board, uint8_t port, bool enabled);
    uint16_t rx_irq_status(uint8_t board, uint8_t port, uint8_t *enabled);
    uint16_t status(uint8_t board, uint8_t port, uint8_t *status);
    uint16_t rx_count(uint8_t board, uint8_t port);
    uint16_t receive(uint8_t board, uint8_t port, DOV_Msg *msg);
    uint16_t clear_rx(uint8_t board, uint8_t port);
    uint16_t clear_overrun(uint8_t board, uint8_t port);

    // The reception signal (ZDR_WaitRx, ZDR_WakeRx).
    uint16_t wait_rx(uint8_t board, uint8_t port, uint32_t timeout_ms);
    uint16_t wake_rx(uint8_t board, uint8_t port);

    // Simulation control (ZSim_*).
    uint16_t attach_port(uint8_t board, uint8_t port, uint8_t bus);
    uint8_t port_bus(uint8_t board, uint8_t port);
    uint16_t inject(uint8_t board, uint8_t port, const DOV_Msg *msg);
    uint32_t take_sent(uint8_t board, uint8_t port, ZSimFrame *out, uint32_t max);
    uint32_t sent_count(uint8_t board, uint8_t port);
    uint32_t rx_pending(uint8_t board, uint8_t port);
    uint32_t rx_overruns(uint8_t board, uint8_t port);

private:
    using Need = BoardTable::Need;

    BoardTable &table_;
};

} // namespace zandrel::boards

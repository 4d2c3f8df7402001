// The boards and their ports: the records, the checks every entry point
// makes, and the board entries.
//
// Locking: each port has a lock of its own (Port::mutex) for its state, so
// that ports on different buses never wait for each other; everything done
// to one port runs under it (with_port). The table's lock serialises what
// changes boards and ports as a whole (reset, presence, activation,
// closing, the opening and configuring of a port), the board registers and
// the interrupt state; such changes also take the port locks they touch. A
// board's presence and activation are atomics that are read under a port
// lock; closing clears activation before it powers the ports down. Lock
// order: the table's lock, then a port's.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include <zandrel/message_record.h>
#include <zandrel/zandrel.h>

#include "drivers/boards/board_records.h"
#include "drivers/ports/port_map.h"

namespace zandrel::trace {
class BusTrace;
}

namespace zandrel::boards {

class BoardTable {
public:
    enum class Need { Present, Active, Initialised };

    // `trace` (null: none) records every frame filed into a port.
    BoardTable(const ports::PortMap &map, trace::BusTrace *trace);

    std::mutex &mutex() { return mutex_; }
    // The port map in force; read and replaced under the table's lock.
    const ports::PortMap &map() const { return map_; }
    void set_map(const ports::PortMap &map) { map_ = map; }
    trace::BusTrace *trace() const { return trace_; }

    Board &board(uint8_t board) { return boards_[board]; }
    // The record of a port, or null when the numbers name none. Records
    // never move; their state is read under their lock.
    Port *port_at(uint8_t board, uint8_t port);
    Port &port_by_index(uint8_t index) { return boards_[index / kPortsPerBoard].ports[index % kPortsPerBoard]; }
    template <class Visit>
    void for_each_port(Visit &&visit) {
        for (Board &board : boards_)
            for (Port &port : board.ports) visit(port);
    }

    // Checks in this order: board number and presence, port number, the
    // pointer (when `pointer_given` is false: ZANDREL_ERR_NULL), then `need`.
    uint16_t check_board(uint8_t board, Need need, bool pointer_given = true);
    // The same for a port; the caller holds the port's lock.
    uint16_t check_port_locked(uint8_t board, const Port &port, Need need, bool pointer_given = true);
    // Runs action(port) under the port's lock once the checks passed, after
    // filing what has come to the port; returns the first failed check or
    // what the action returns.
    template <class Action>
    uint16_t with_port(uint8_t board, uint8_t port, Need need, bool pointer_given, Action &&action);

    // With the port's lock held. Files what has come to the port by now
    // (when it still receives from that bus); true when something was filed.
    bool settle_locked(Port &port);
    // Whether the port takes part in the traffic of `bus` now.
    bool receives_from_locked(const Port &port, uint8_t bus) const;
    // Into one port's FIFO (acceptance filter, overrun) and the trace. True
    // when it was filed: the caller then signals the port's waiter.
    bool file_locked(Port &port, const DOV_Msg &msg);

    // With the table's lock held. Every record back to the default under
    // the map (the links must have been taken off the ports).
    void reset_locked();
    // Inactive, no interrupt handling, every port powered down.
    void close_board_locked(Board &board);
    // Ends every wait on a port's reception signal (after a change of the
    // table; without the port locks).
    void notify_all_waiters();

    // Board entries.
    uint16_t total_boards();
    uint16_t activate(uint8_t board);
    bool is_active(uint8_t board);
    uint16_t install_irq(uint8_t board);
    uint16_t remove_irq(uint8_t board);
    uint16_t irq_status(uint8_t board, uint8_t *installed);
    uint16_t output_byte(uint8_t board, uint16_t offset, uint8_t value);
    uint16_t input_byte(uint8_t board, uint16_t offset, uint8_t *value);
    uint16_t board_info(uint8_t board, uint8_t *port_count, uint16_t *version);

private:
    std::mutex mutex_;
    std::array<Board, kBoardCount> boards_;
    ports::PortMap map_;
    trace::BusTrace *const trace_;
};

template <class Action>
uint16_t BoardTable::with_port(uint8_t board, uint8_t port, Need need, bool pointer_given, Action &&action) {
    if (board >= kBoardCount || !boards_[board].present) return ZANDREL_ERR_NO_BOARD;
    if (port < 1 || port > kPortsPerBoard) return ZANDREL_ERR_BAD_PORT;
    Port &p = boards_[board].ports[port - 1];
    std::lock_guard lock(p.mutex);
    if (const uint16_t code = check_port_locked(board, p, need, pointer_given)) return code;
    settle_locked(p); // whoever looks at the port first files what has come
    return action(p);
}

} // namespace zandrel::boards

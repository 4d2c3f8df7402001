// The real back ends of the mapped ports (SLCAN, SocketCAN: drivers/links/):
// opened by CAN_Init, configured by CAN_Config, closed with their board;
// what their readers receive goes into the port's FIFO through the port's
// acceptance filter.
//
// Locking: a link is opened, configured and closed under its port's opening
// lock, not the table's, since closing one waits for its reader, which may
// be waiting for the port's lock to file frames. The sockets attached for
// a port's next opening are kept under the table's lock. Links call in
// (file_from, count_overruns) holding none of their own locks. Lock order:
// a port's opening lock, the table's lock, the port's lock, then the link's
// own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <zandrel/message_record.h>

#include "drivers/boards/board_table.h"
#include "drivers/boards/port_link.h"

namespace zandrel::boards {

using Links = std::vector<std::shared_ptr<PortLink>>;

class PortLinks {
public:
    explicit PortLinks(BoardTable &table);

    // CAN_Init of a mapped port: opens its link unless it is open, and marks
    // the port initialised.
    uint16_t open(uint8_t board, uint8_t port);
    // CAN_Config of a port with a link: the link's own configuration.
    uint16_t configure(PortLink &link, uint8_t baud, uint32_t acc_code, uint32_t acc_mask);
    // The port becomes a SocketCAN port over `descriptor` from its next
    // opening on (the driver owns the descriptor).
    uint16_t attach_can_socket(uint8_t board, uint8_t port, intptr_t descriptor);
    // ZSim_MapPort: one port's entry of the map in force becomes `mapping`
    // (null: the load-time map's), unless the port is initialised
    // (ZANDREL_ERR_PORT_OPEN); a board it names is fitted.
    uint16_t map_port(uint8_t board, uint8_t port, const ports::PortMapping *mapping);

    // With the table's lock held: takes the links of a board's ports (the
    // board is being closed or reset), and drops the attached sockets.
    void take_locked(Board &board, Links &links);
    void drop_attached_sockets_locked();
    // Without the table's lock: closes links taken off their ports.
    void close(Links &links);

    // From a link's reader: frames into its port's FIFO while that port is
    // open on this link and configured; frames the device lost.
    void file_from(const PortLink &link, const DOV_Msg *frames, std::size_t count);
    void count_overruns(const PortLink &link, uint32_t lost);

private:
    using Need = BoardTable::Need;

    BoardTable &table_;
    std::array<intptr_t, kBoardCount * kPortsPerBoard> attached_sockets_; // -1: none; under the table's lock
    std::array<std::mutex, kBoardCount * kPortsPerBoard> opening_;        // by port index
};

} // namespace zandrel::boards

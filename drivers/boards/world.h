// The boards of the driver: their records and the pieces that work on them,
// each with its own locking (board_table.h: the table, the checks, the
// board entries; port_entries.h: the port entries, the reception signal
// and the simulation control of a port; port_traffic.h: the ports on the
// simulated buses; port_links.h: the real back ends of mapped ports), and
// what takes more than one piece: resetting, closing a board, and opening
// and configuring a port.
//
// A port that the port map names as a real back end (slcan, socketcan) is
// the same port with a link (drivers/links/link.h) in place of a simulated
// bus: CAN_Init opens it, its frames go to the link, and the link's reader
// files what it receives into the port's FIFO through the same acceptance
// filter.
//
// Lock order over all pieces: a port's opening lock, the table's lock, a
// bus's lock, a port's lock, then the wire's and a link's own locks; no
// lock is held while a responder runs, and links call in holding none of
// theirs.
#pragma once

#include <cstdint>

#include "drivers/boards/board_table.h"
#include "drivers/boards/port_entries.h"
#include "drivers/boards/port_links.h"
#include "drivers/boards/port_traffic.h"
#include "drivers/ports/port_map.h"

namespace zandrel::boards {

class World {
public:
    World();

    BoardTable &boards() { return table_; }
    PortEntries &ports() { return ports_; }
    PortLinks &links() { return links_; }

    // ZSim_Reset: every board and port back to the default, under the map in
    // force or another one; links closed.
    void reset();
    void reset(const ports::PortMap &map);
    // ZSim_SetBoardsPresent: boards that go are closed first.
    void set_boards_present(uint8_t mask);
    // CAN_CloseBoard.
    uint16_t close(uint8_t board);
    // CAN_Init: a mapped port also opens its link. Initialising an
    // initialised port keeps its configuration and frames.
    uint16_t init_port(uint8_t board, uint8_t port);
    // CAN_Config: bit rate and acceptance filter, on the port and its link.
    uint16_t configure(uint8_t board, uint8_t port, const uint8_t *config);

private:
    using Need = BoardTable::Need;

    void reset_to(const ports::PortMap *map); // null: keeps the map

    BoardTable table_;
    PortEntries ports_;
    PortLinks links_;
    PortTraffic traffic_;
};

// The one world of the process, made when the driver is loaded, never
// destroyed (the master's workers may still call in at exit), and attached
// as the stations of the simulated buses.
World &world();

} // namespace zandrel::boards

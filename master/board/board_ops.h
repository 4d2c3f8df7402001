// Board activation, port initialisation and board closing.
#pragma once

#include <cstdint>

namespace tarnvik {

uint16_t ActiveBoard(uint8_t board);
// Writes {board, port} to `port_address` only when the driver accepts the port.
uint16_t InitPort(uint8_t board, uint8_t port, uint8_t *port_address);
// Ends the masters of the board's ports (each after its running call) and
// closes the board.
uint16_t CloseBoard(uint8_t board);

} // namespace tarnvik

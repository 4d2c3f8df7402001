// Board activation, port initialisation and board closing.
#pragma once

#include <cstdint>

namespace tarnvik {

uint16_t ActiveBoard(uint8_t board);
// Writes {board, port} to `port_address` only when the driver accepts the port.
uint16_t InitPort(uint8_t board, uint8_t port, uint8_t *port_address);
// Ends the masters of the board's ports (each after its running call),
// whatever the driver reports about the board, then, for an active board,
// removes its interrupt handling and closes it in the driver.
uint16_t CloseBoard(uint8_t board);

} // namespace tarnvik

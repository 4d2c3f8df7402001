// A port used through the board driver's entries directly: raw frames out
// and in, for the bus monitor, the scan's probes and `send`. Only while no
// master runs on the port (the master's receive thread takes every frame of
// its port).
#pragma once

#include <cstdint>

#include "tarnvik/tarnvik.h"

namespace cli {

class DriverPort {
public:
    DriverPort(uint8_t board, uint8_t port) : board_(board), port_(port) {}

    uint8_t board() const { return board_; }
    uint8_t port() const { return port_; }

    // Acceptance of every identifier at the bit rate of `baud_index`.
    uint16_t Configure(uint8_t baud_index);
    // Hands one frame to the driver; while its transmit queue is full, tries
    // again for up to `patience_ms`. The driver's code.
    uint16_t Send(const DOV_Msg &frame, uint32_t patience_ms = 1000);
    // The next received frame, waiting up to `timeout_ms` for one. False when
    // none came; a driver failure other than "nothing waiting" fails with
    // the driver exit status.
    bool Receive(DOV_Msg &frame, uint32_t timeout_ms);
    // Drops every frame waiting.
    void Drop();

private:
    uint8_t board_;
    uint8_t port_;
};

// A data or remote frame with an 11-bit identifier.
DOV_Msg MakeFrame(uint32_t cob_id, const uint8_t *data, uint8_t dlc, bool remote = false);

} // namespace cli

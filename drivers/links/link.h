// A real CAN back end behind one port of the driver: a serial-line adapter
// or a SocketCAN interface. The board model (drivers/boards/world.h) keeps the
// port's state and receive FIFO for every port; a mapped port hands its
// frames to its link instead of a simulated bus, and its link files what it
// receives into that FIFO.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zandrel/message_record.h>

namespace zandrel::ports {

// CAN_Status bit of a port whose device is gone or whose controller is bus off.
inline constexpr uint8_t kStatusBusOff = 0x02;

// Frames that a link may have waiting for its device before CAN_SendMsg
// refuses more (ZANDREL_ERR_TX_FULL).
inline constexpr std::size_t kTxQueueDepth = 1024;

// What a link reports, from its own threads, holding none of its locks (the
// driver's lock is taken inside). Never called after Link::close() has
// returned.
class LinkEvents {
public:
    // Frames received, oldest first.
    virtual void on_frames(const DOV_Msg *frames, std::size_t count) = 0;
    // Frames the device itself reports lost (its receive buffer overflowed).
    virtual void on_overrun(uint32_t lost) = 0;

protected:
    ~LinkEvents() = default;
};

// Threads: configure() and close() come from one thread at a time (the
// driver's per-port opening lock); send() and status_bits() from any thread,
// concurrently.
class Link {
public:
    virtual ~Link() = default;

    // Sets bit rate and filter (baud index 1..8; acceptance as in CAN_Config).
    // A link whose device was lost opens it again first. 0 or a driver code.
    virtual uint16_t configure(uint8_t baud_index, uint32_t acc_code, uint32_t acc_mask) = 0;

    // Hands one well-formed frame to the device without waiting for it.
    // 0, ZANDREL_ERR_TX_FULL or ZANDREL_ERR_DEVICE_LOST.
    virtual uint16_t send(const DOV_Msg &msg) = 0;

    // The link's part of CAN_Status (kStatusBusOff or 0).
    virtual uint8_t status_bits() const = 0;

    // Says goodbye to the device (what is queued is written, within a bounded
    // time), stops the link's threads and closes the device.
    virtual void close() = 0;
};

} // namespace zandrel::ports

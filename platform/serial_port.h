// Serial lines: a tty or pty on POSIX ("/dev/ttyACM0", "/dev/pts/3"), a COM
// port on Windows ("COM5", or "\\.\COM12" as it is). Raw bytes, 8 data
// bits, no parity, one stop bit, no flow control; reads never wait for a
// whole buffer, they return what has arrived.
//
// Threads: one thread may read while another writes; interrupt() may be
// called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/io_result.h"

namespace platform {

class SerialPort {
public:
    // Opens the device at the line speed. Null, with `error` set to a short
    // reason ("No such file or directory"), when it cannot.
    static std::unique_ptr<SerialPort> open(const std::string &name, uint32_t bits_per_second, std::string &error);

    virtual ~SerialPort() = default;

    // Waits up to timeout_ms for bytes, then takes what is there, at most
    // `capacity`, in one call to the system.
    virtual IoResult read(uint8_t *buffer, std::size_t capacity, uint32_t timeout_ms) = 0;

    // Writes all `size` bytes, waiting while the device does not take them;
    // `count` tells how many went when it stops early.
    virtual IoResult write(const uint8_t *data, std::size_t size, uint32_t timeout_ms) = 0;

    // Every wait in progress and every later one returns Interrupted: the
    // first step of closing the port.
    virtual void interrupt() = 0;
};

} // namespace platform

// What a wait for a device came to: the result of a read or write on a
// serial port or a CAN socket.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class IoStatus {
    Done,        // `count` bytes or records moved (at least one for a read)
    TimedOut,    // nothing (more) could be moved within the time allowed
    Interrupted, // interrupt() was called: the device is being closed
    Lost         // the device is gone (unplugged adapter, closed pty, socket shut)
};

struct IoResult {
    IoStatus status;
    std::size_t count;
};

// A time-out that never passes.
inline constexpr uint32_t kWaitForever = UINT32_MAX;

} // namespace platform

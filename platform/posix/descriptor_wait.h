// Waiting on a descriptor that another thread can interrupt: the shared part
// of the POSIX serial port and CAN socket.
#pragma once

#include <cstdint>

namespace platform::posix {

enum class Readiness { Ready, TimedOut, Interrupted, HungUp };

// A descriptor with a self-pipe beside it: interrupt() makes every wait
// return Interrupted from then on. Owns and closes the descriptor.
class InterruptibleDescriptor {
public:
    explicit InterruptibleDescriptor(int descriptor);
    ~InterruptibleDescriptor();
    InterruptibleDescriptor(const InterruptibleDescriptor &) = delete;
    InterruptibleDescriptor &operator=(const InterruptibleDescriptor &) = delete;

    // False when the self-pipe could not be made.
    bool valid() const { return pipe_[0] >= 0; }
    int fd() const { return descriptor_; }

    // Waits until the descriptor can be read (or written). HungUp when the
    // other side is gone and nothing is left to read.
    Readiness wait(bool for_writing, uint32_t timeout_ms);
    void interrupt();

private:
    int descriptor_;
    int pipe_[2] = {-1, -1};
};

// Sets O_NONBLOCK and FD_CLOEXEC; false when the descriptor is not open.
bool make_non_blocking(int descriptor);

} // namespace platform::posix

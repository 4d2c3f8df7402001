// Thread objects of a port's workers (receive, SYNC, guarding).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace tarnvik {

// The loop a worker runs: it reads board and port from the two-byte copy of
// the port address for its whole life and calls self.checkpoint() at the top
// of every pass, outside every list.
using PortLoop = void (*)(platform::WorkerThread &self, const uint8_t *port_address);

struct ThreadObject {
    std::array<uint8_t, 2> PortAddressCopy{};      // {board, port}
    PortLoop Loop = nullptr;
    std::unique_ptr<platform::WorkerThread> Handle;  // empty when no thread was created
};

// A new thread object for the port (16-bit form: board low, port high). Its
// thread runs `loop` at once when board is 0..7 and port 1..4; otherwise, or
// when the system refuses, the handle stays empty. Null only when the object
// cannot be allocated.
std::unique_ptr<ThreadObject> CreatePortThread(uint16_t port_address, PortLoop loop);
std::unique_ptr<ThreadObject> CreateReceiveThread(uint16_t port_address);
std::unique_ptr<ThreadObject> CreateSyncThread(uint16_t port_address);
std::unique_ptr<ThreadObject> CreateGuardingThread(uint16_t port_address);

// resume true: removes one suspension; false: adds one and returns once the
// worker is parked. 0, 60 (no thread), 61 (resume refused), 62 (suspend refused).
uint16_t SetThreadRunning(platform::WorkerThread *handle, bool resume);

// Ends the worker wherever it is parked or running and releases the system
// thread. 0 (also for an empty handle) or 63.
uint16_t TerminatePortThread(ThreadObject &object);

} // namespace tarnvik

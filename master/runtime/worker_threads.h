// Thread objects of a port's workers (receive, SYNC, guarding).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace tarnvik {

class Port;

enum class WorkerRole : uint8_t { Receive, Sync, Guarding };
inline constexpr unsigned kWorkerRoles = 3;

// The loop a worker runs for its port: it calls self.checkpoint() at the top
// of every pass, outside every list, and returns when that says so. Between
// passes it sleeps: the receive thread in the driver's reception signal (or
// 1 ms), the others on their port's event for their role until work is due.
using PortLoop = void (*)(platform::WorkerThread &self, Port &port);

struct ThreadObject {
    Port *Owner = nullptr;
    WorkerRole Role = WorkerRole::Receive;
    PortLoop Loop = nullptr;
    std::unique_ptr<platform::WorkerThread> Handle;  // empty when no thread was created
};

// A new thread object for the port whose thread runs `loop` at once, woken
// from its sleep when it is to be suspended or ended; when the system
// refuses the thread, the handle stays empty. Null only when the object
// cannot be allocated.
std::unique_ptr<ThreadObject> CreatePortThread(Port &port, WorkerRole role, PortLoop loop);

// Creates the thread object when there is none, or resumes its thread.
// 0, 60 (no thread), 61 (resume refused), 122 (no memory).
uint16_t StartOrResume(std::unique_ptr<ThreadObject> &entry, Port &port, WorkerRole role, PortLoop loop);

// resume true: removes one suspension; false: adds one and returns once the
// worker is parked. 0, 60 (no thread), 61 (resume refused), 62 (suspend refused).
uint16_t SetThreadRunning(platform::WorkerThread *handle, bool resume);

// Ends the worker wherever it is parked or running and releases the system
// thread. 0 (also for an empty handle) or 63.
uint16_t TerminatePortThread(ThreadObject &object);

} // namespace tarnvik

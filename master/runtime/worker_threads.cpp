#include "master/runtime/worker_threads.h"

#include <new>

#include "master/driver/driver.h"
#include "master/runtime/port.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {
namespace {
void run_port_loop(platform::WorkerThread &self, void *argument) {
    auto *object = static_cast<ThreadObject *>(argument);
    object->Loop(self, *object->Owner);
}

// Ends the worker's sleep: the receive thread sleeps in the driver (or
// stands aside while a call takes the frames), the others on their event.
void wake_worker(void *argument) {
    auto *object = static_cast<ThreadObject *>(argument);
    const DriverTable &driver = Driver();
    if (object->Role == WorkerRole::Receive) {
        object->Owner->reception().wake_thread();  // standing aside for a call
        if (driver.has_rx_signal()) {
            const PortAddress address = object->Owner->address();
            (void)driver.ZDR_WakeRx(address.board(), address.port());
        }
        return;
    }
    object->Owner->worker_event(object->Role).notify();
}
} // namespace

std::unique_ptr<ThreadObject> CreatePortThread(Port &port, WorkerRole role, PortLoop loop) {
    std::unique_ptr<ThreadObject> object(new (std::nothrow) ThreadObject);
    if (!object) return nullptr;
    object->Owner = &port;
    object->Role = role;
    object->Loop = loop;
    object->Handle = platform::WorkerThread::start(run_port_loop, object.get());
    if (object->Handle) object->Handle->on_pause_request(wake_worker, object.get());
    return object;
}

uint16_t StartOrResume(std::unique_ptr<ThreadObject> &entry, Port &port, WorkerRole role, PortLoop loop) {
    if (!entry) {
        entry = CreatePortThread(port, role, loop);
        if (!entry) return DOV_ERR_NO_MEMORY;
        return entry->Handle ? DOV_OK : DOV_ERR_NO_THREAD;
    }
    return SetThreadRunning(entry->Handle.get(), true);
}

uint16_t SetThreadRunning(platform::WorkerThread *handle, bool resume) {
    if (handle == nullptr) return DOV_ERR_NO_THREAD;
    if (resume) return handle->resume() ? DOV_OK : DOV_ERR_THREAD_RESUME;
    return handle->suspend() ? DOV_OK : DOV_ERR_THREAD_SUSPEND;
}

uint16_t TerminatePortThread(ThreadObject &object) {
    if (!object.Handle) return DOV_OK;
    if (!object.Handle->end()) return DOV_ERR_THREAD_END;
    object.Handle.reset();
    return DOV_OK;
}

} // namespace tarnvik

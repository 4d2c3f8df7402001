#include "master/runtime/worker_threads.h"

#include <new>

#include "tarnvik/tarnvik.h"

namespace tarnvik {
namespace {
void run_port_loop(platform::WorkerThread &self, void *argument) {
    auto *object = static_cast<ThreadObject *>(argument);
    object->Loop(self, *object->Owner);
}
} // namespace

std::unique_ptr<ThreadObject> CreatePortThread(Port &port, PortLoop loop) {
    std::unique_ptr<ThreadObject> object(new (std::nothrow) ThreadObject);
    if (!object) return nullptr;
    object->Owner = &port;
    object->Loop = loop;
    object->Handle = platform::WorkerThread::start(run_port_loop, object.get());
    return object;
}

uint16_t StartOrResume(std::unique_ptr<ThreadObject> &entry, Port &port, PortLoop loop) {
    if (!entry) {
        entry = CreatePortThread(port, loop);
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

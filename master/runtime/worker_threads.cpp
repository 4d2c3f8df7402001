#include "master/runtime/worker_threads.h"

#include <new>

#include "master/network/guarding.h"
#include "master/runtime/port_address.h"
#include "master/runtime/receive_loop.h"
#include "master/runtime/sync_list.h"
#include "tarnvik/tarnvik.h"

namespace tarnvik {
namespace {
void run_port_loop(platform::WorkerThread &self, void *argument) {
    auto *object = static_cast<ThreadObject *>(argument);
    object->Loop(self, object->PortAddressCopy.data());
}
} // namespace

std::unique_ptr<ThreadObject> CreatePortThread(uint16_t port_address, PortLoop loop) {
    std::unique_ptr<ThreadObject> object(new (std::nothrow) ThreadObject);
    if (!object) return nullptr;
    const PortAddress address = PortAddress::from_packed(port_address);
    object->PortAddressCopy = {address.board, address.port};
    object->Loop = loop;
    if (address.has_slot()) object->Handle = platform::WorkerThread::start(run_port_loop, object.get());
    return object;
}

std::unique_ptr<ThreadObject> CreateReceiveThread(uint16_t port_address) {
    return CreatePortThread(port_address, ReceiveLoop);
}

std::unique_ptr<ThreadObject> CreateSyncThread(uint16_t port_address) {
    return CreatePortThread(port_address, SyncLoop);
}

std::unique_ptr<ThreadObject> CreateGuardingThread(uint16_t port_address) {
    return CreatePortThread(port_address, GuardingLoop);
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

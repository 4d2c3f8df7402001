// Cooperative worker threads: suspension and ending take effect at the
// worker's own checkpoint, so a worker is never frozen inside a driver call,
// the allocator or a shared list.
#include "platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct WorkerThread::State {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned suspensions = 0;
    bool parked = false;     // the worker waits at its checkpoint
    bool end_asked = false;
    bool finished = false;   // the routine has returned
    std::atomic<bool> pause_requested{false};  // a suspension or the end is outstanding
    void (*wake)(void *) = nullptr;
    void *wake_context = nullptr;
    std::thread thread;

    // Called without the lock held: the wake may take locks of its own.
    void request_pause() {
        pause_requested.store(true, std::memory_order_seq_cst);
        void (*wake_routine)(void *) = nullptr;
        void *context = nullptr;
        {
            std::lock_guard lock(mutex);
            wake_routine = wake;
            context = wake_context;
        }
        if (wake_routine != nullptr) wake_routine(context);
    }
};

std::unique_ptr<WorkerThread> WorkerThread::start(Routine routine, void *argument) {
    auto state = std::make_unique<State>();
    std::unique_ptr<WorkerThread> worker(new WorkerThread(std::move(state)));
    WorkerThread *self = worker.get();
    try {
        self->state_->thread = std::thread([self, routine, argument] {
            routine(*self, argument);
            std::lock_guard lock(self->state_->mutex);
            self->state_->finished = true;
            self->state_->changed.notify_all();
        });
    } catch (const std::system_error &) {
        return nullptr;
    }
    return worker;
}

WorkerThread::WorkerThread(std::unique_ptr<State> state) : state_(std::move(state)) {}

WorkerThread::~WorkerThread() { end(); }

bool WorkerThread::suspend() {
    std::unique_lock lock(state_->mutex);
    if (std::this_thread::get_id() == state_->thread.get_id()) return false;
    ++state_->suspensions;
    lock.unlock();
    state_->request_pause();
    lock.lock();
    state_->changed.wait(lock, [this] { return state_->parked || state_->finished || !state_->thread.joinable(); });
    return true;
}

bool WorkerThread::resume() {
    std::lock_guard lock(state_->mutex);
    if (state_->suspensions > 0 && --state_->suspensions == 0) {
        state_->pause_requested.store(state_->end_asked, std::memory_order_seq_cst);
        state_->changed.notify_all();
    }
    return true;
}

bool WorkerThread::end() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->thread.joinable()) return true;
        if (std::this_thread::get_id() == state_->thread.get_id()) return false;
        state_->end_asked = true;
        state_->changed.notify_all();
    }
    state_->request_pause();
    try {
        state_->thread.join();
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void WorkerThread::on_pause_request(void (*wake)(void *context), void *context) {
    std::lock_guard lock(state_->mutex);
    state_->wake = wake;
    state_->wake_context = context;
}

bool WorkerThread::pause_requested() const { return state_->pause_requested.load(std::memory_order_seq_cst); }

unsigned WorkerThread::suspend_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->suspensions;
}

bool WorkerThread::checkpoint() {
    std::unique_lock lock(state_->mutex);
    if (state_->suspensions > 0 && !state_->end_asked) {
        state_->parked = true;
        state_->changed.notify_all();
        state_->changed.wait(lock, [this] { return state_->suspensions == 0 || state_->end_asked; });
        state_->parked = false;
    }
    return !state_->end_asked;
}

} // namespace platform

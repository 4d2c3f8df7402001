#include "serve/session_worker.h"

namespace cli::serve {

SessionWorker::SessionWorker(Session &session) : session_(session), thread_([this] { run(); }) {}

SessionWorker::~SessionWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    jobs_.clear();  // their callers see a broken promise: "stopping"
}

bool SessionWorker::Post(std::function<void(Session &)> job) {
    return enqueue([job = std::move(job)](Session &session) {
        try {
            job(session);
        } catch (const std::exception &) {
            // Background work reports through the events it publishes.
        }
    });
}

bool SessionWorker::enqueue(std::function<void(Session &)> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void SessionWorker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        std::function<void(Session &)> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job(session_);  // a packaged task keeps what it throws for its caller
        lock.lock();
    }
}

} // namespace cli::serve

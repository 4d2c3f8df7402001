#include "serve/session_worker.h"

#include <stdexcept>

namespace cli::serve {
namespace {

JobOutcome stopping() { return JobOutcome::Of(Failure(Exit::Failed, "the server is stopping")); }

} // namespace

JobOutcome JobOutcome::Of(const Failure &failure) {
    JobOutcome outcome;
    outcome.kind = Kind::Failed;
    outcome.status = failure.status();
    outcome.message = failure.what();
    outcome.usage_hint = failure.usage_hint();
    return outcome;
}

void JobOutcome::Rethrow() const {
    switch (kind) {
    case Kind::Done: return;
    case Kind::Failed: throw Failure(status, message, usage_hint);
    case Kind::Internal: throw std::runtime_error(message);
    }
}

SessionWorker::SessionWorker(Session &session) : session_(session), thread_([this] { run(); }) {}

SessionWorker::~SessionWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::deque<Pending> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(jobs_);
    }
    for (Pending &pending : dropped)
        if (pending.done) pending.done->set_value(stopping());
}

bool SessionWorker::Post(std::function<void(Session &)> job) { return enqueue(Pending{std::move(job), std::nullopt}); }

void SessionWorker::call(std::function<void(Session &)> job) {
    Pending pending{std::move(job), std::promise<JobOutcome>()};
    std::future<JobOutcome> outcome = pending.done->get_future();
    if (!enqueue(std::move(pending))) stopping().Rethrow();
    outcome.get().Rethrow();
}

bool SessionWorker::enqueue(Pending pending) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return false;
        jobs_.push_back(std::move(pending));
    }
    wake_.notify_one();
    return true;
}

void SessionWorker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        Pending pending = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        JobOutcome outcome;
        try {
            pending.job(session_);
        } catch (const Failure &failure) {
            outcome = JobOutcome::Of(failure);
        } catch (const std::exception &error) {
            outcome.kind = JobOutcome::Kind::Internal;
            outcome.message = error.what();
        }
        // Posted jobs report through the events they publish.
        if (pending.done) pending.done->set_value(std::move(outcome));
        lock.lock();
    }
}

} // namespace cli::serve

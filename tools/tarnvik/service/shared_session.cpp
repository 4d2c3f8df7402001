#include "service/shared_session.h"

#include <memory>

#include "command_line/exit_status.h"

namespace cli {
namespace {

std::exception_ptr closed_failure() {
    return std::make_exception_ptr(Failure(Exit::Interrupted, "the session is closed"));
}

} // namespace

SharedSession::SharedSession(const SessionOptions &options, const DataSheets &sheets, Output &out)
    : options_(options), sheets_(sheets), out_(out) {
    std::promise<void> opened;
    std::future<void> open_result = opened.get_future();
    thread_ = std::thread([this, &opened] {
        std::unique_ptr<Session> session;
        // A simulated port gets its tap from the start; subscribers take
        // frames from when they subscribe, so none is kept for later.
        SessionOptions options = options_;
        options.watch_from_start = true;
        try {
            session = std::make_unique<Session>(options, out_);
        } catch (...) {
            opened.set_exception(std::current_exception());
            return;
        }
        tap_ = session->tap();
        if (tap_) tap_->DropBacklog();
        opened.set_value();
        run(*session);
        session.reset();
    });
    try {
        open_result.get();
    } catch (...) {
        thread_.join();
        throw;
    }
}

SharedSession::~SharedSession() {
    Close();
    thread_.join();
}

std::future<void> SharedSession::Submit(Job job) {
    Pending pending{std::move(job), {}};
    std::future<void> result = pending.done.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) {
            pending.done.set_exception(closed_failure());
            return result;
        }
        jobs_.push_back(std::move(pending));
    }
    queued_.notify_one();
    return result;
}

void SharedSession::run(Session &session) {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // closing, nothing left
        Pending pending = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            pending.job(session);
            pending.done.set_value();
        } catch (...) {
            pending.done.set_exception(std::current_exception());
        }
    }
}

void SharedSession::Run(Job job) { Submit(std::move(job)).get(); }

int SharedSession::SubscribeFrames(FrameSink sink) {
    if (!tap_ || !sink) return 0;
    return tap_->Subscribe(std::move(sink), false);
}

void SharedSession::UnsubscribeFrames(int id) {
    if (tap_ && id != 0) tap_->Unsubscribe(id);
}

void SharedSession::Close() {
    std::deque<Pending> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        closing_ = true;
        dropped.swap(jobs_);
    }
    queued_.notify_all();
    for (Pending &pending : dropped) pending.done.set_exception(closed_failure());
}

} // namespace cli

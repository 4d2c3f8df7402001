#include "service/shared_session.h"

#include <memory>

#include "command_line/exit_status.h"

namespace cli {
namespace {

JobResult closed_result() { return JobResult::Of(Failure(Exit::Interrupted, "the session is closed")); }

} // namespace

JobResult JobResult::Of(const Failure &failure) {
    JobResult result;
    result.failed = true;
    result.status = failure.status();
    result.message = failure.what();
    result.usage_hint = failure.usage_hint();
    result.abort_code = failure.abort_code();
    result.code = failure.code();
    return result;
}

void JobResult::Rethrow() const {
    if (!failed) return;
    Failure failure(status, message, usage_hint);
    if (abort_code) failure.with_abort_code(*abort_code);
    if (code) failure.with_code(*code);
    throw failure;
}

SharedSession::SharedSession(const SessionOptions &options, const DataSheets &sheets, Output &out)
    : options_(options), sheets_(sheets), out_(out) {
    std::promise<JobResult> opened;
    std::future<JobResult> open_result = opened.get_future();
    thread_ = std::thread([this, &opened] {
        std::unique_ptr<Session> session;
        // A simulated port gets its tap from the start; subscribers take
        // frames from when they subscribe, so none is kept for later.
        SessionOptions options = options_;
        options.watch_from_start = true;
        try {
            session = std::make_unique<Session>(options, out_);
        } catch (const Failure &failure) {
            opened.set_value(JobResult::Of(failure));
            return;
        } catch (const std::exception &error) {
            opened.set_value(JobResult::Of(Failure(Exit::Failed, std::string("internal error: ") + error.what())));
            return;
        }
        tap_ = session->tap();
        if (tap_) tap_->DropBacklog();
        opened.set_value(JobResult{});
        run(*session);
        session.reset();
    });
    const JobResult result = open_result.get();
    if (result.failed) {
        thread_.join();
        result.Rethrow();
    }
}

SharedSession::SharedSession(Session &session, const DataSheets &sheets, Output &out)
    : options_(session.options()), sheets_(sheets), out_(out), tap_(session.tap()) {
    // Subscribers take frames from when they subscribe.
    if (tap_) tap_->DropBacklog();
    thread_ = std::thread([this, &session] { run(session); });
}

SharedSession::~SharedSession() {
    Close();
    thread_.join();
}

std::future<JobResult> SharedSession::Submit(Job job) {
    Pending pending{std::move(job), {}};
    std::future<JobResult> result = pending.done.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) {
            pending.done.set_value(closed_result());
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
        JobResult result;
        try {
            pending.job(session);
        } catch (const Failure &failure) {
            result = JobResult::Of(failure);
        } catch (const std::exception &error) {
            result = JobResult::Of(Failure(Exit::Failed, std::string("internal error: ") + error.what()));
        }
        pending.done.set_value(std::move(result));
    }
}

void SharedSession::Run(Job job) { Submit(std::move(job)).get().Rethrow(); }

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
    for (Pending &pending : dropped) pending.done.set_value(closed_result());
}

} // namespace cli

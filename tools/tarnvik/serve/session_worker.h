// The one thread that talks to the bus for the page: every request that
// needs the master (SDO, NMT, adding nodes, state polls) runs on it, one
// after the other in the order they came, so that the session is used by
// one thread only and no request overtakes another.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "command_line/exit_status.h"

namespace cli {
class Session;
}

namespace cli::serve {

class SessionWorker {
public:
    explicit SessionWorker(Session &session);
    // Finishes the job that runs; jobs still queued fail with "stopping".
    ~SessionWorker();
    SessionWorker(const SessionWorker &) = delete;
    SessionWorker &operator=(const SessionWorker &) = delete;

    // Runs `job(session)` on the worker and waits for it; its result, or
    // what it threw. Any thread but the worker's.
    template <typename Job>
    auto Call(Job job) -> std::invoke_result_t<Job, Session &> {
        using Result = std::invoke_result_t<Job, Session &>;
        auto task = std::make_shared<std::packaged_task<Result(Session &)>>(std::move(job));
        std::future<Result> result = task->get_future();
        if (!enqueue([task](Session &session) { (*task)(session); }))
            Fail(Exit::Failed, "the server is stopping");
        try {
            return result.get();
        } catch (const std::future_error &) {
            Fail(Exit::Failed, "the server is stopping");
        }
    }

    // Queues `job` without waiting for it (background work); what it throws
    // is dropped. False when the worker is stopping.
    bool Post(std::function<void(Session &)> job);

private:
    bool enqueue(std::function<void(Session &)> job);
    void run();

    Session &session_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(Session &)>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace cli::serve

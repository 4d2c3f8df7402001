// The one thread that talks to the bus for the page: every request that
// needs the master (SDO, NMT, adding nodes, state polls) runs on it, one
// after the other in the order they came, so that the session is used by
// one thread only and no request overtakes another.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "command_line/exit_status.h"

namespace cli {
class Session;
}

namespace cli::serve {

// How a job ended, as a value copied from the worker to its caller. No
// exception object crosses the threads: the exception's count of references
// lives in the C++ runtime, which ThreadSanitizer does not see, so a
// failure freed on the worker after its caller read it looked like a race.
struct JobOutcome {
    enum class Kind { Done, Failed, Internal };
    Kind kind = Kind::Done;
    Exit status = Exit::Ok;
    std::string message;
    bool usage_hint = true;

    // What the job threw, caught on the worker.
    static JobOutcome Of(const Failure &failure);
    // Throws anew on the calling thread: the Failure, or for anything else
    // a std::runtime_error ("internal error"); nothing when the job was done.
    void Rethrow() const;
};

class SessionWorker {
public:
    explicit SessionWorker(Session &session);
    // Finishes the job that runs; jobs still queued fail with "stopping".
    ~SessionWorker();
    SessionWorker(const SessionWorker &) = delete;
    SessionWorker &operator=(const SessionWorker &) = delete;

    // Runs `job(session)` on the worker and waits for it; its result, or a
    // Failure like the one it threw, thrown on this thread. Any thread but
    // the worker's.
    template <typename Job>
    auto Call(Job job) -> std::invoke_result_t<Job, Session &> {
        using Result = std::invoke_result_t<Job, Session &>;
        if constexpr (std::is_void_v<Result>) {
            call([&job](Session &session) { job(session); });
        } else {
            // Written on the worker before its outcome is handed over, read here after.
            std::optional<Result> result;
            call([&job, &result](Session &session) { result.emplace(job(session)); });
            return std::move(*result);
        }
    }

    // Queues `job` without waiting for it (background work); what it throws
    // is dropped. False when the worker is stopping.
    bool Post(std::function<void(Session &)> job);

private:
    struct Pending {
        std::function<void(Session &)> job;
        std::optional<std::promise<JobOutcome>> done;  // none for posted jobs
    };

    // Runs `job` on the worker and waits; rethrows what it threw.
    void call(std::function<void(Session &)> job);
    bool enqueue(Pending pending);
    void run();

    Session &session_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace cli::serve

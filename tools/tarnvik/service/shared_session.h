// One session served to many clients: the gateway's TCP and console
// clients, the network page's browsers. Clients hand in jobs; the jobs run
// one at a time, in the order they were handed in, on the service's own
// thread, so the master (which serves one call per port at a time) and the
// session (its nodes, stay added between jobs) never see two at once. What
// the bus carries is handed to every subscriber as it comes.
//
// Threads: every member may be called from any thread, concurrently, except
// the destructor (one thread, once no other call is running or will come).
// Jobs run on the service's thread; frame sinks on the session's tap thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "command_line/exit_status.h"
#include "session/data_sheets.h"
#include "session/session.h"
#include "session/sim_network.h"

namespace cli {

// What a job came to, as a value: handed from the service's thread to the
// caller's by copy, so that no exception object is shared between threads.
struct JobResult {
    bool failed = false;
    Exit status = Exit::Ok;
    std::string message;
    bool usage_hint = false;
    std::optional<uint32_t> abort_code;
    std::optional<uint16_t> code;

    static JobResult Of(const Failure &failure);
    // Throws the failure anew (on the calling thread); nothing when the job succeeded.
    void Rethrow() const;
};

class SharedSession {
public:
    using Job = std::function<void(Session &)>;

    // Opens the session (board, port, simulated devices) on the service's
    // thread and waits for it: a Failure that opening throws comes out of
    // the constructor. `sheets` and `out` must outlive the service; `out`
    // takes the session's notes (standard error).
    SharedSession(const SessionOptions &options, const DataSheets &sheets, Output &out);
    // Serves `session`, which the caller opened and keeps (the shell's, so
    // that what its earlier commands set up stays): its jobs run on the
    // service's thread until the service is destroyed, and the session stays
    // open after. The caller leaves the session to the service meanwhile.
    SharedSession(Session &session, const DataSheets &sheets, Output &out);
    // Closes: jobs not yet started fail (see Close), the running one ends,
    // then the session closes on the service's thread (one it opened).
    ~SharedSession();
    SharedSession(const SharedSession &) = delete;
    SharedSession &operator=(const SharedSession &) = delete;

    // Queues `job`. The future becomes ready once it has run, with the
    // Failure it threw as a JobResult (any other exception becomes an
    // Exit::Failed one: "internal error: ..."). After Close the result is a
    // failure (Exit::Interrupted, "the session is closed") at once. A client
    // that goes away may drop the future: the job still runs, and the jobs
    // of other clients are not held up by it.
    std::future<JobResult> Submit(Job job);
    // Submit and wait; throws the job's failure anew.
    void Run(Job job);

    // Every frame on the bus as the session's tap sees it (simulated ports:
    // the master's own frames too), from now on. Null `sink` is refused.
    // Returns an id for Unsubscribe, or 0 when the port has no tap (a real
    // adapter: the master takes every frame of its port); sees_frames()
    // tells beforehand.
    int SubscribeFrames(FrameSink sink);
    // When it returns, the sink runs no more. Unknown ids are ignored.
    void UnsubscribeFrames(int id);
    bool sees_frames() const { return tap_ != nullptr; }

    const SessionOptions &options() const { return options_; }
    const DataSheets &sheets() const { return sheets_; }
    Output &out() { return out_; }

    // Stops taking jobs: the queued ones that have not started fail with
    // Exit::Interrupted; the running one goes on to its end (Ctrl-C ends
    // long ones). Idempotent.
    void Close();

private:
    struct Pending {
        Job job;
        std::promise<JobResult> done;
    };

    // The service's thread: the jobs, one after another, until Close.
    void run(Session &session);

    const SessionOptions options_;
    const DataSheets &sheets_;
    Output &out_;
    BusTap *tap_ = nullptr;  // the session's, set once it is open; lives as long as the session

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Pending> jobs_;
    bool closing_ = false;
    std::thread thread_;
};

} // namespace cli

// The operating-system services the master, the driver and the control use.
// One interface, a POSIX and a Win32 implementation; no other code includes an
// OS header.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// ---- Libraries -----------------------------------------------------------

// Opens a shared library by file name with the system's ordinary search order
// ("libZandrel.so", "Zandrel.dll"). Returns null when it cannot be loaded.
// Libraries opened here are never closed.
void *open_library(const char *file_name);

// Looks an exported symbol up by its plain name; null when missing.
void *find_symbol(void *library, const char *name);

// ---- Time ----------------------------------------------------------------

// Sleeps for at least `ms` milliseconds.
void sleep_ms(uint32_t ms);

// Monotonic milliseconds, 32 bits, wrapping. Periods and time-outs are
// unsigned differences of two readings.
uint32_t tick_count();

// Processor time used so far by the calling thread, and by the whole
// process, in seconds (benchmarks).
double thread_cpu_seconds();
double process_cpu_seconds();

// While at least one holder exists, sleeps and the tick count have 1 ms
// resolution (Windows raises its timer resolution; POSIX needs nothing).
class FineTimer {
public:
    FineTimer();
    ~FineTimer();
    FineTimer(const FineTimer &) = delete;
    FineTimer &operator=(const FineTimer &) = delete;
};

// Lets the calling thread's timed waits end as close to their deadline as
// the system can: Linux otherwise lets them run up to 50 us late, to group
// wake-ups. For a thread whose deadlines lie microseconds apart; it costs
// more wake-ups, not more processor time while waiting.
void prefer_punctual_timeouts();

// ---- Events ----------------------------------------------------------------

// Something threads wait for: notify() wakes every thread waiting at that
// moment. A waiter takes a ticket, then checks its own condition, then waits
// with the ticket; a notify() that comes between the ticket and the wait ends
// the wait at once, so it is never lost. notify() is cheap while nobody waits.
// Any thread.
class Event {
public:
    using Ticket = uint64_t;

    Ticket ticket() const { return generation_.load(std::memory_order_acquire); }
    void notify();
    // Until notify() was called after `ticket` was taken, or `ms` milliseconds
    // of real time passed. True when notified.
    bool wait_for(Ticket ticket, uint32_t ms);
    // The same, until a point of the steady clock.
    bool wait_until(Ticket ticket, std::chrono::steady_clock::time_point deadline);

private:
    std::atomic<Ticket> generation_{0};
    std::atomic<uint32_t> waiters_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

// ---- Fair locks -------------------------------------------------------------

// A readers-writer lock that serves its callers in the order they come. An
// exclusive caller waits for the holders of the moment it came and for the
// callers already in line before it; a caller that comes after it, shared or
// exclusive, waits until it is done. Shared callers that come while nobody
// exclusive holds or waits run beside each other at once. No caller ever
// waits for one that came later, so neither kind can starve the other.
// Waiting blocks on a condition variable; nothing spins. Any thread; not
// recursive.
class FairSharedMutex {
public:
    // A place in the line: join() takes it at once, wait() waits until it is
    // served. A caller that must take several locks in one moment joins
    // every line first, then waits for each. Lives on the caller's stack
    // until the lock it was served is released.
    class Turn {
    public:
        Turn() = default;
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

    private:
        friend class FairSharedMutex;
        Turn *next_ = nullptr;
        bool exclusive_ = false;
        bool served_ = false;
        std::condition_variable served_signal_;
    };

    FairSharedMutex() = default;
    FairSharedMutex(const FairSharedMutex &) = delete;
    FairSharedMutex &operator=(const FairSharedMutex &) = delete;

    void join(Turn &turn);  // exclusive
    void wait(Turn &turn);
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

    // Callers in line, not yet served (for tests and figures).
    unsigned waiting() const;
    // True from the moment an exclusive caller joined until it released the
    // lock.
    bool exclusive_pending() const;

private:
    void enqueue(Turn &turn);
    void serve_next();  // under mutex_

    mutable std::mutex mutex_;
    Turn *head_ = nullptr;
    Turn *tail_ = nullptr;
    unsigned queued_ = 0;
    unsigned shared_holders_ = 0;
    bool exclusive_holder_ = false;
    unsigned exclusive_callers_ = 0;  // joined and not yet released
};

// A mutex that serves its callers in the order they come: a caller waits at
// most for the holder and for the callers already in line when it came.
// Blocking, not spinning. Any thread; not recursive.
class FairMutex {
public:
    using Turn = FairSharedMutex::Turn;
    void join(Turn &turn) { lock_.join(turn); }
    void wait(Turn &turn) { lock_.wait(turn); }
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }
    unsigned waiting() const { return lock_.waiting(); }

private:
    FairSharedMutex lock_;
};

// ---- Clocks ----------------------------------------------------------------

// Where time comes from for protocol timers (periods, life times, time-outs):
// the system's tick count by default; tests put a clock of their own in its
// place and move it.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds, 32 bits, wrapping; periods are unsigned differences.
    virtual uint32_t now() = 0;
    // Waits on `event` (from `ticket`) until it is notified or this clock
    // reads `tick` (or later, wrap-around taken into account), whichever
    // comes first. The caller checks its condition and the time again
    // afterwards.
    virtual void wait_until(Event &event, Event::Ticket ticket, uint32_t tick) = 0;

    // The same, until the clock has moved on by `ms` (at most 2^31 - 1; more
    // waits that long) from its reading now.
    void wait(Event &event, Event::Ticket ticket, uint32_t ms) {
        wait_until(event, ticket, now() + (ms < kLongest ? ms : kLongest));
    }
    static constexpr uint32_t kLongest = 0x7FFFFFFF;
};

// tick_count(), and waits that end at the moment the tick count reaches its
// target, so that periods counted in ticks do not drift.
Clock &system_clock();

// ---- Message box ---------------------------------------------------------

enum class MessageIcon { None, Stop };

// Shows a modal message with an OK button (and the icon). On Linux, and in
// addition on Windows, caption and text are written to standard error as one
// line "[caption] text", so that tests can capture what was shown.
void message_box(const char *caption, const char *text, MessageIcon icon = MessageIcon::None);

// ---- Worker threads --------------------------------------------------------

// A worker thread that is suspended, resumed and ended cooperatively: it
// parks only at checkpoint(), which its loop calls at the top of every pass,
// outside every shared structure. Suspension is counted, as the system's own
// suspend and resume are.
class WorkerThread {
public:
    using Routine = void (*)(WorkerThread &self, void *argument);

    // Starts a thread running routine(self, argument) at once. Returns null
    // when the system refuses to create it.
    static std::unique_ptr<WorkerThread> start(Routine routine, void *argument);

    // Ends the thread (as end() does) if that was not done yet.
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Adds one suspension and returns once the thread is parked at a
    // checkpoint (at once when it already is, or has ended). Must not be called
    // from the thread itself. False when the thread cannot be suspended.
    bool suspend();

    // Removes one suspension; the thread goes on when none is left. Resuming
    // a thread that is not suspended succeeds and changes nothing.
    bool resume();

    // Asks the thread to end at its next checkpoint (parked or not), waits for
    // it and releases the system thread. False when that fails.
    bool end();

    // Number of suspensions outstanding.
    unsigned suspend_count() const;

    // Called by the routine at the top of every pass: parks while suspended.
    // Returns false when the thread is asked to end; the routine then returns.
    bool checkpoint();

    // A routine that sleeps between passes names how to wake it; suspend()
    // and end() call `wake(context)` after asking, so that the routine comes
    // to its checkpoint soon. A routine checks pause_requested() after it
    // took the ticket of its sleep (or relies on a wake that is kept until
    // its next sleep), so that no request is slept through. Set before the
    // thread is suspended or ended for the first time.
    void on_pause_request(void (*wake)(void *context), void *context);
    bool pause_requested() const;

    struct State;

private:
    explicit WorkerThread(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace platform

// Who takes a port's frames from the driver. The receive thread does, and
// sleeps in the driver's reception signal between frames. While a node-level
// call waits for an answer on a driver with that signal, the call's own
// thread takes the frames instead, filing every one exactly as the receive
// thread would, and is woken by the answer itself: one wake-up from the
// frame to the caller instead of two (the receive thread's, then the
// caller's). The receive thread stands aside until the call ends.
//
// Whoever takes frames holds the filing lock from the driver's count to the
// last frame filed, so frames are filed one taker at a time, in the order
// the driver hands them over. The driver lets one thread wait in its
// reception signal per port: the receive thread leaves its wait before a
// caller enters one, and enters again only after the call has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace tarnvik {

class Port;

class Reception {
public:
    // Held by whoever takes frames from the driver and files them.
    std::mutex &filing_mutex() { return filing_; }

    // ---- Node-level calls -----------------------------------------------------
    // From here on the calling thread, which runs the port's node-level call
    // (one at a time), may take the port's frames while it waits.
    void begin_call();
    // Hands the driver's reception signal back to the receive thread if the
    // call took it.
    void end_call();
    // Whether a wait on this thread takes the frames itself: it runs the
    // port's node-level call, the driver signals reception and the port's
    // time is the system's (a test's clock moves by hand; then the receive
    // thread files, as on the plain driver).
    bool caller_receives(const Port &port) const;
    // One step of a wait: takes and files what the driver holds; when that
    // was nothing and nothing was filed since `ticket`, sleeps in the driver
    // until a frame comes (then takes it) or the port's clock reads `tick`.
    // The caller looks at its ring again afterwards.
    void receive_until(Port &port, platform::Event::Ticket ticket, uint32_t tick);

    // Whether a call has taken the driver's reception signal now (tests).
    bool call_takes_frames();
    // Frames that calls have filed so far (tests and figures).
    uint64_t frames_filed_by_calls() const { return filed_by_calls_.load(std::memory_order_relaxed); }

    // ---- The receive thread ----------------------------------------------------
    // True when the thread may sleep in the driver now (leave_driver_wait()
    // after); false while a call takes the frames: then stand_aside().
    bool enter_driver_wait();
    void leave_driver_wait();
    // Called after the thread's last pass: lets the call take the driver's
    // signal, and sleeps until the call has ended, or the thread is to park
    // or end.
    void stand_aside(Port &port, platform::WorkerThread &self);
    // Ends stand_aside() early (the thread is to park or end).
    void wake_thread();

private:
    // Takes and files what waits in the driver, on the call's thread.
    unsigned file_waiting(Port &port);

    std::mutex filing_;
    std::atomic<std::thread::id> caller_{};
    std::atomic<uint64_t> filed_by_calls_{0};
    std::mutex mutex_;
    std::condition_variable call_ended_;
    bool caller_takes_ = false;     // a call takes (or asked to take) the frames
    bool thread_in_driver_ = false; // the receive thread sleeps in the driver's signal
    bool thread_aside_ = false;     // the receive thread stands aside: it files nothing
};

// The node-level call's part of the reception, for its duration.
class ReceivingCall {
public:
    explicit ReceivingCall(Reception &reception) : reception_(reception) { reception_.begin_call(); }
    ~ReceivingCall() { reception_.end_call(); }
    ReceivingCall(const ReceivingCall &) = delete;
    ReceivingCall &operator=(const ReceivingCall &) = delete;

private:
    Reception &reception_;
};

} // namespace tarnvik

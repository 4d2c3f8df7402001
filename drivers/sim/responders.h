// Responders: the simulated devices on the buses. They see bus traffic
// through callbacks and tick on a simulation clock thread.
//
// Guarantees: the callbacks of one responder never run concurrently; once
// remove() returns, no callback of that responder runs or will run. No lock
// of the simulated world is held while a callback runs, so callbacks may
// call the driver's entry points and the ZSim_* functions. Each bus keeps its
// responders under a lock of its own, so that traffic on one bus never waits
// for another's.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <zandrel/sim.h>

namespace zandrel::sim {

class Responders {
public:
    // Runs responder callbacks (the clock's ticks) so that the frames they
    // send are held back and handed over after them (bus.h: run_callbacks).
    using CallbackRunner = std::function<void(const std::function<void()> &)>;

    explicit Responders(CallbackRunner run_callbacks) : run_callbacks_(std::move(run_callbacks)) {}

    uint32_t add(uint8_t bus, const ZSimResponderOps *ops, void *context);
    void remove(uint32_t id);
    // Removes every responder (each one's on_remove runs) and stops the clock.
    void reset();

    // Shows a frame on `bus` to every responder there except `from`.
    void show_frame(uint8_t bus, const DOV_Msg &msg, uint32_t from, uint64_t time_us);

    // Stops the clock thread for good at process exit, without joining.
    void stop_clock_at_exit();

private:
    struct Responder;
    struct ClockControl;
    struct Bus { // the responders of one bus
        std::mutex mutex;
        std::condition_variable idle; // a responder under removal has no call in progress any more
        std::vector<std::shared_ptr<Responder>> list; // in the order they were added
    };

    // Runs invoke(responder) unless the responder is being removed.
    template <class Invoke>
    void call(const std::shared_ptr<Responder> &responder, Invoke &&invoke);
    // The responders of `bus` for which wanted(responder) holds, in the order added.
    template <class Wanted>
    std::vector<std::shared_ptr<Responder>> select(uint8_t bus, Wanted &&wanted);
    void tick(uint64_t time_us);
    void start_clock_locked();
    void clock_loop(const std::shared_ptr<ClockControl> &control);

    const CallbackRunner run_callbacks_;
    std::array<Bus, ZSIM_BUS_COUNT + 1> buses_; // by bus number; 0 unused
    std::mutex mutex_; // the ids and the clock
    uint32_t next_id_ = 1; // never reused, so a stale id cannot hit a new responder
    std::thread clock_;
    std::shared_ptr<ClockControl> clock_control_;
    bool exiting_ = false; // the process is exiting: the clock is not started again
};


} // namespace zandrel::sim

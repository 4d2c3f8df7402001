#include "responders.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "bus.h"
#include "sim_clock.h"

namespace zandrel::sim {

struct Responders::Responder {
    uint32_t id;
    uint8_t bus;
    const ZSimResponderOps *ops;
    void *context;
    std::mutex call_mutex;            // one callback of this responder at a time
    std::atomic<bool> removed{false}; // set under Responders::mutex_
    unsigned in_flight = 0;           // calls begun and not ended; under Responders::mutex_
};

struct Responders::ClockControl {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool finished = false; // the clock thread has left its loop
};

namespace {

constexpr auto kTickPeriod = std::chrono::milliseconds(1);
// After a stall longer than this the clock goes on from now rather than
// firing a burst of ticks to catch up.
constexpr auto kMaxTickLag = std::chrono::milliseconds(20);
// How long process exit waits for a tick in progress to end.
constexpr auto kExitWait = std::chrono::milliseconds(200);

// Stops the clock thread when the process exits. Created when the clock first
// starts; the thread is detached, not joined, since joining from a library's
// static destructor can hang (on Windows the thread is already gone by then).
struct ClockExitGuard {
    ClockExitGuard() = default;
    ClockExitGuard(const ClockExitGuard &) = delete;
    ClockExitGuard &operator=(const ClockExitGuard &) = delete;
    ~ClockExitGuard() { responders().stop_clock_at_exit(); }
};

} // namespace

Responders &responders() {
    // Never destroyed, like the world: late calls at process exit stay safe.
    static Responders *const instance = new Responders();
    return *instance;
}

uint32_t Responders::add(uint8_t bus, const ZSimResponderOps *ops, void *context) {
    if (bus < 1 || bus > ZSIM_BUS_COUNT || !ops) return 0;
    std::lock_guard lock(mutex_);
    auto responder = std::make_shared<Responder>();
    responder->id = next_id_++;
    responder->bus = bus;
    responder->ops = ops;
    responder->context = context;
    responders_.push_back(responder);
    if (ops->on_tick) start_clock_locked();
    return responder->id;
}

void Responders::remove(uint32_t id) {
    std::shared_ptr<Responder> gone;
    {
        std::unique_lock lock(mutex_);
        const auto it = std::find_if(responders_.begin(), responders_.end(), [&](const auto &r) { return r->id == id; });
        if (it == responders_.end()) return;
        gone = *it;
        responders_.erase(it);
        gone->removed = true;
        idle_.wait(lock, [&] { return gone->in_flight == 0; });
    }
    if (gone->ops->on_remove) gone->ops->on_remove(gone->context);
}

void Responders::reset() {
    std::vector<std::shared_ptr<Responder>> gone;
    {
        std::unique_lock lock(mutex_);
        gone.swap(responders_);
        for (const auto &r : gone) r->removed = true;
        idle_.wait(lock, [&] {
            return std::all_of(gone.begin(), gone.end(), [](const auto &r) { return r->in_flight == 0; });
        });
    }
    for (const auto &r : gone)
        if (r->ops->on_remove) r->ops->on_remove(r->context);

    std::thread clock;
    std::shared_ptr<ClockControl> control;
    {
        std::lock_guard lock(mutex_);
        clock = std::move(clock_);
        control = std::move(clock_control_);
    }
    if (!control) return;
    {
        std::lock_guard lock(control->mutex);
        control->stop = true;
    }
    control->changed.notify_all();
    clock.join();
}

template <class Invoke>
void Responders::call(const std::shared_ptr<Responder> &responder, Invoke &&invoke) {
    {
        std::lock_guard lock(mutex_);
        if (responder->removed) return;
        ++responder->in_flight;
    }
    {
        std::lock_guard serial(responder->call_mutex);
        if (!responder->removed) invoke(*responder);
    }
    std::lock_guard lock(mutex_);
    if (--responder->in_flight == 0 && responder->removed) idle_.notify_all();
}

template <class Wanted>
std::vector<std::shared_ptr<Responders::Responder>> Responders::select(Wanted &&wanted) {
    std::vector<std::shared_ptr<Responder>> chosen;
    std::lock_guard lock(mutex_);
    for (const auto &r : responders_)
        if (wanted(*r)) chosen.push_back(r);
    return chosen;
}

void Responders::show_frame(uint8_t bus, const DOV_Msg &msg, uint32_t from, uint64_t time_us) {
    const auto listeners =
        select([&](const Responder &r) { return r.bus == bus && r.id != from && r.ops->on_frame; });
    for (const auto &responder : listeners)
        call(responder, [&](const Responder &r) { r.ops->on_frame(r.context, r.id, bus, &msg, time_us); });
}

void Responders::tick(uint64_t time_us) {
    for (const auto &responder : select([](const Responder &r) { return r.ops->on_tick != nullptr; }))
        call(responder, [&](const Responder &r) { r.ops->on_tick(r.context, r.id, r.bus, time_us); });
}

void Responders::start_clock_locked() {
    if (clock_control_ || exiting_) return;
    static ClockExitGuard exit_guard;
    auto control = std::make_shared<ClockControl>();
    clock_control_ = control;
    clock_ = std::thread([this, control] { clock_loop(control); });
}

void Responders::clock_loop(const std::shared_ptr<ClockControl> &control) {
    using SteadyClock = std::chrono::steady_clock;
    auto next = SteadyClock::now();
    for (;;) {
        next += kTickPeriod;
        {
            std::unique_lock lock(control->mutex);
            if (control->changed.wait_until(lock, next, [&] { return control->stop; })) break;
        }
        const auto now = SteadyClock::now();
        if (now - next > kMaxTickLag) next = now;
        run_callbacks([this] { tick(now_us()); });
    }
    {
        std::lock_guard lock(control->mutex);
        control->finished = true;
    }
    control->changed.notify_all();
}

void Responders::stop_clock_at_exit() {
#if defined(_WIN32)
    // Windows runs a library's static destructors after it has ended every
    // other thread, the clock thread perhaps inside a lock or a wait on
    // control->changed, which would then never return: there is nothing left
    // to stop, and touching either would hang the exit.
    return;
#endif
    std::thread clock;
    std::shared_ptr<ClockControl> control;
    {
        std::lock_guard lock(mutex_);
        exiting_ = true;
        clock = std::move(clock_);
        control = std::move(clock_control_);
    }
    if (!control) return;
    std::unique_lock lock(control->mutex);
    control->stop = true;
    control->changed.notify_all();
    control->changed.wait_for(lock, kExitWait, [&] { return control->finished; });
    lock.unlock();
    clock.detach();
}

} // namespace zandrel::sim

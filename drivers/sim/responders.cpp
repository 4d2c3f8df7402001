#include "drivers/sim/responders.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "drivers/sim/sim_clock.h"

namespace zandrel::sim {

struct Responders::Responder {
    uint32_t id;
    uint8_t bus;
    const ZSimResponderOps *ops;
    void *context;
    std::mutex call_mutex;            // one callback of this responder at a time
    std::atomic<bool> removed{false}; // set under its bus's lock
    unsigned in_flight = 0;           // calls begun and not ended; under its bus's lock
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
    explicit ClockExitGuard(Responders &responders) : responders(responders) {}
    ClockExitGuard(const ClockExitGuard &) = delete;
    ClockExitGuard &operator=(const ClockExitGuard &) = delete;
    ~ClockExitGuard() { responders.stop_clock_at_exit(); }
    Responders &responders;
};

} // namespace

uint32_t Responders::add(uint8_t bus, const ZSimResponderOps *ops, void *context) {
    if (bus < 1 || bus > ZSIM_BUS_COUNT || !ops) return 0;
    auto responder = std::make_shared<Responder>();
    {
        std::lock_guard lock(mutex_);
        responder->id = next_id_++;
        if (ops->on_tick) start_clock_locked();
    }
    responder->bus = bus;
    responder->ops = ops;
    responder->context = context;
    std::lock_guard lock(buses_[bus].mutex);
    buses_[bus].list.push_back(responder);
    return responder->id;
}

void Responders::remove(uint32_t id) {
    std::shared_ptr<Responder> gone;
    for (Bus &bus : buses_) {
        std::unique_lock lock(bus.mutex);
        const auto it = std::find_if(bus.list.begin(), bus.list.end(), [&](const auto &r) { return r->id == id; });
        if (it == bus.list.end()) continue;
        gone = *it;
        bus.list.erase(it);
        gone->removed = true;
        bus.idle.wait(lock, [&] { return gone->in_flight == 0; });
        break;
    }
    if (gone && gone->ops->on_remove) gone->ops->on_remove(gone->context);
}

void Responders::reset() {
    std::vector<std::shared_ptr<Responder>> gone;
    for (Bus &bus : buses_) {
        std::vector<std::shared_ptr<Responder>> on_bus;
        std::unique_lock lock(bus.mutex);
        on_bus.swap(bus.list);
        for (const auto &r : on_bus) r->removed = true;
        bus.idle.wait(lock, [&] {
            return std::all_of(on_bus.begin(), on_bus.end(), [](const auto &r) { return r->in_flight == 0; });
        });
        gone.insert(gone.end(), on_bus.begin(), on_bus.end());
    }
    // In the order they were added, whatever their bus.
    std::sort(gone.begin(), gone.end(), [](const auto &a, const auto &b) { return a->id < b->id; });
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
    Bus &bus = buses_[responder->bus];
    {
        std::lock_guard lock(bus.mutex);
        if (responder->removed) return;
        ++responder->in_flight;
    }
    {
        std::lock_guard serial(responder->call_mutex);
        if (!responder->removed) invoke(*responder);
    }
    std::lock_guard lock(bus.mutex);
    if (--responder->in_flight == 0 && responder->removed) bus.idle.notify_all();
}

template <class Wanted>
std::vector<std::shared_ptr<Responders::Responder>> Responders::select(uint8_t bus, Wanted &&wanted) {
    std::vector<std::shared_ptr<Responder>> chosen;
    std::lock_guard lock(buses_[bus].mutex);
    for (const auto &r : buses_[bus].list)
        if (wanted(*r)) chosen.push_back(r);
    return chosen;
}

void Responders::show_frame(uint8_t bus, const DOV_Msg &msg, uint32_t from, uint64_t time_us) {
    const auto listeners = select(bus, [&](const Responder &r) { return r.id != from && r.ops->on_frame; });
    for (const auto &responder : listeners)
        call(responder, [&](const Responder &r) { r.ops->on_frame(r.context, r.id, bus, &msg, time_us); });
}

void Responders::tick(uint64_t time_us) {
    std::vector<std::shared_ptr<Responder>> ticking;
    for (uint8_t bus = 1; bus <= ZSIM_BUS_COUNT; ++bus) {
        const auto on_bus = select(bus, [](const Responder &r) { return r.ops->on_tick != nullptr; });
        ticking.insert(ticking.end(), on_bus.begin(), on_bus.end());
    }
    // In the order they were added, whatever their bus.
    std::sort(ticking.begin(), ticking.end(), [](const auto &a, const auto &b) { return a->id < b->id; });
    for (const auto &responder : ticking)
        call(responder, [&](const Responder &r) { r.ops->on_tick(r.context, r.id, r.bus, time_us); });
}

void Responders::start_clock_locked() {
    if (clock_control_ || exiting_) return;
    static ClockExitGuard exit_guard(*this); // the process has one registry, never destroyed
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
        run_callbacks_([this] { tick(now_us()); });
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
